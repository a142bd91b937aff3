"""What `import korvex.korvex` costs beside the imports of a plain-Python client (json, socket,
threading, logging): each side imported in a fresh interpreter with `-X importtime`, the two
sides taking turns, and the time of the statement's imports summed (the cumulative time of
every module it imports at the top level; what the interpreter imports at startup is left
out). Prints the median of each side, their ratio and the slowest modules of korvex's side.
Compiled bytecode is written and used as an installed package would have it, also where the
environment says not to write it (PYTHONDONTWRITEBYTECODE).

Run with the package on PYTHONPATH:  python3 bench/bench_import.py [runs]   (default 9)
"""

import os
import re
import statistics
import subprocess
import sys

PLAIN = "import json, socket, threading, logging"
KORVEX = "import korvex.korvex"
MARK = "-- statement --"
LINE = re.compile(r"^import time:\s+(\d+) \|\s+(\d+) \|( +)(\S+)\s*$")


def imports(statement):
    """{module: (self us, cumulative us, depth)} of the modules `statement` imports."""
    code = f"import sys; sys.stderr.write({MARK!r} + '\\n'); {statement}"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
    out = subprocess.run([sys.executable, "-X", "importtime", "-c", code], env=env,
                         capture_output=True, text=True, check=True).stderr
    lines = out.split(MARK + "\n", 1)[1].splitlines()
    found = {}
    for line in lines:
        m = LINE.match(line)
        if m:
            found[m.group(4)] = (int(m.group(1)), int(m.group(2)), (len(m.group(3)) - 1) // 2)
    return found


def total_ms(found):
    return sum(cum for _self, cum, depth in found.values() if depth == 0) / 1000


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    print(f"cores: {os.cpu_count()}, load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    imports(PLAIN), imports(KORVEX)  # compiled files written, file caches warm
    plain, korvex, runs_found = [], [], []
    for _ in range(runs):
        plain.append(total_ms(imports(PLAIN)))
        found = imports(KORVEX)
        korvex.append(total_ms(found))
        runs_found.append(found)
    p, k = statistics.median(plain), statistics.median(korvex)
    print(f"plain client ({PLAIN[7:]}): median {p:6.1f} ms   (runs {min(plain):.1f}-{max(plain):.1f})")
    print(f"{KORVEX}:                    median {k:6.1f} ms   (runs {min(korvex):.1f}-{max(korvex):.1f})")
    print(f"ratio {k / p:5.2f}   (target <= 1.30)")
    median_run = runs_found[korvex.index(sorted(korvex)[len(korvex) // 2])]
    slowest = sorted(median_run.items(), key=lambda kv: -kv[1][0])[:12]
    print("slowest modules of the median korvex run (own time, ms): " +
          ", ".join(f"{name} {own / 1000:.1f}" for name, (own, _cum, _d) in slowest))
    for name in ("dataclasses", "inspect", "typing", "ipaddress"):
        print(f"  {name:12s} {'imported' if name in median_run else 'not imported'}")
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
