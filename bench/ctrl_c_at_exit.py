"""Ctrl-C at exit, twice, in a logged-in application whose own threads keep calling korvex
(tests/ctrl_c_scenarios.py, BUSY_AT_EXIT), run many times: every run must end as the interrupt
ends it (SIGINT), never with an abort or a crash.

Usage: python bench/ctrl_c_at_exit.py [runs]   (default 20; one line per run, then a summary;
exits 1 when any run ended otherwise)
"""

import pathlib
import signal
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from ctrl_c_scenarios import ctrl_c_twice_at_exit  # noqa: E402
from sim.whole import WholeBroker  # noqa: E402


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    failed = 0
    with WholeBroker(tick_rate=20) as whole, tempfile.TemporaryDirectory() as workdir:
        for n in range(runs):
            code, last = ctrl_c_twice_at_exit(whole, workdir, pause=0.2 + 0.05 * (n % 5))
            ok = code == -signal.SIGINT
            failed += not ok
            print(f"run {n + 1}: " + ("SIGINT" if ok else f"{code} {last}"), flush=True)
    print(f"{sys.version.split()[0]}: {runs - failed} of {runs} ended by SIGINT")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
