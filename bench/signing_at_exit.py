"""Threads signing in a loop (tests/exit_scenarios.py, SIGNING: a signature with the kept key and
one with the key read from its file, over and over) when the script ends, by sys.exit(), by
falling off its end or by an unhandled exception, with daemon and with ordinary threads, run many
times each, as it comes (no preloaded library holds anything open): every run must end with the
status Python gives it, never by a signal.

Usage: python bench/signing_at_exit.py [runs] [threads]   (default 20 runs of each ending and kind
of thread, 4 threads; one line per ending and kind with its count per exit status; exits 1 when
any run ended otherwise)
"""

import pathlib
import signal
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from exit_scenarios import ENDINGS, STATUS, signing_at_exit  # noqa: E402
from run_counts import count_line  # noqa: E402
from sim import certs as mk  # noqa: E402


def status(code):
    if code is None:
        return "alive"
    if code < 0:
        return signal.Signals(-code).name
    return str(code)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    failed = 0
    print(f"CPython {sys.version.split()[0]}, {runs} runs a line, {threads} threads")
    with tempfile.TemporaryDirectory() as workdir:
        certs = mk.make(pathlib.Path(workdir))
        for kind in ("daemon", "ordinary"):
            for ending in ENDINGS:
                failed += count_line(
                    f"{ending:>6} {kind:>8}",
                    (status(signing_at_exit(workdir, certs, ending, kind, threads)[0])
                     for _ in range(runs)), str(STATUS[ending]))
    print(f"{failed} runs did not end with Python's own status")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
