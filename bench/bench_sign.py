"""Signatures per second with one RSA-2048 certificate file used again and again, as a trading
application signs its orders: `Sign().sign` (detached PKCS#7 with SHA-256, the key kept after
the first signature) on 1 thread beside the sign rate of `openssl speed rsa2048`, and on 4
threads beside that of `openssl speed -multi 4 rsa2048` (four processes), with the ratios. For
comparison, SigmoraCore's operations, which read and open the file for every call.

On a machine shared with other work the figures move from one measurement to the next, so the
rates are measured in turn for a few rounds: each round's ratios compare measurements made
one right after the other, and the summary gives their median beside the ratio of the best
rates. What four processes of `openssl speed -multi 4` reach beside one shows how much of four
cores the machine had to give at the time; the load average is printed before and after.

Run with the built package on PYTHONPATH:  python3 bench/bench_sign.py [seconds] [rounds]
"""

import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from sim import certs  # noqa: E402

from korvex.core.sign import Sign  # noqa: E402
from korvex.sigmora.sigmoracore import SigmoraCore  # noqa: E402

TEXT = "A123456789 TXF 202612 B 1 21050.0 ROD 0 " * 2


def rate(call, seconds, threads=1):
    """Calls per second of `call` over `seconds`, on `threads` threads together."""
    counts = [0] * threads
    stop = time.perf_counter() + seconds

    def run(i):
        n = 0
        while time.perf_counter() < stop:
            call()
            n += 1
        counts[i] = n

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - start)


def openssl_sign_rate(seconds, processes=1):
    """The sign/s column of `openssl speed -seconds N rsa2048`, with `-multi` when processes > 1."""
    multi = ["-multi", str(processes)] if processes > 1 else []
    out = subprocess.run(["openssl", "speed", "-seconds", str(int(seconds)), *multi, "rsa2048"],
                         capture_output=True, text=True, check=True).stdout
    match = re.search(r"^rsa\s+2048 bits\s+\S+\s+\S+\s+([\d.]+)\s+[\d.]+\s*$", out, re.M)
    if not match:
        raise RuntimeError("no rsa 2048 line in the output of openssl speed:\n" + out)
    return float(match.group(1))


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(f"cores: {os.cpu_count()}, load average: {load_average()}")
    with tempfile.TemporaryDirectory() as folder:
        c = certs.make(folder)
        p12, pw = str(c.rsa.p12), c.password

        def sign():
            r = Sign().sign("A123456789", TEXT, p12, pw)
            assert r.isok, r.errormsg

        sign()  # the key is kept from here on
        best = {"openssl": 0.0, "openssl4": 0.0, "one": 0.0, "four": 0.0}
        one_ratios, four_ratios = [], []
        for n in range(rounds):
            now = {"openssl": openssl_sign_rate(max(seconds, 1)), "one": rate(sign, seconds),
                   "openssl4": openssl_sign_rate(max(seconds, 1), processes=4),
                   "four": rate(sign, seconds, threads=4)}
            one_ratios.append(now["one"] / now["openssl"])
            four_ratios.append(now["four"] / now["openssl4"])
            print(f"round {n + 1}: openssl {now['openssl']:6.0f}/s, 1 thread {now['one']:6.0f}/s"
                  f" ({one_ratios[-1]:4.2f});  openssl -multi 4 {now['openssl4']:6.0f}/s,"
                  f" 4 threads {now['four']:6.0f}/s ({four_ratios[-1]:4.2f})")
            best = {k: max(best[k], now[k]) for k in best}
        print(f"best of {rounds} (ratios: of the best rates; median of the rounds' ratios):")
        print(f"openssl speed rsa2048 sign          {best['openssl']:8.0f}/s")
        print(f"Sign().sign, 1 thread               {best['one']:8.0f}/s  "
              f"{best['one'] / best['openssl']:5.2f}; {statistics.median(one_ratios):5.2f}"
              " of openssl             (target >= 0.70)")
        print(f"openssl speed -multi 4 rsa2048 sign {best['openssl4']:8.0f}/s  "
              f"{best['openssl4'] / best['openssl']:5.2f} x 1 process")
        print(f"Sign().sign, 4 threads              {best['four']:8.0f}/s  "
              f"{best['four'] / best['openssl4']:5.2f}; {statistics.median(four_ratios):5.2f}"
              f" of openssl -multi 4  (target >= 0.90),"
              f" {best['four'] / best['one']:4.2f} x 1 thread")
        print(f"load average: {load_average()}")

        cases = {
            "sign_pkcs1 RSA-2048 SHA256": lambda: SigmoraCore.sign_pkcs1(p12, pw, "SHA256", TEXT),
            "sign_pkcs7 detached RSA-2048 SHA256": lambda: SigmoraCore.sign_pkcs7(p12, pw, "SHA256", TEXT, True),
        }
        print("SigmoraCore (file read and opened for every call):")
        for name, call in cases.items():
            print(f"  {name:38s} {rate(call, seconds):8.0f}/s on 1 thread"
                  f"  {rate(call, seconds, threads=4):8.0f}/s on 4 threads")


if __name__ == "__main__":
    main()
