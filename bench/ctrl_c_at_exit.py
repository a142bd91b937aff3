"""Ctrl-C at exit, twice, in a logged-in application whose own threads keep working inside korvex
(tests/ctrl_c_scenarios.py, AT_EXIT: one row per kind of work), run many times per row, with
ordinary and daemon threads, with the interpreter's switch interval as it is and at 10 us: every
run must end as the interrupt ends it (SIGINT), never with an abort or a crash.

Usage: python bench/ctrl_c_at_exit.py [runs] [row ...]   (default 20 runs of every row; one line
per row and kind of thread with its count per exit status; exits 1 when any run ended otherwise)
"""

import pathlib
import signal
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from ctrl_c_scenarios import ROWS, ctrl_c_twice_at_exit  # noqa: E402
from run_counts import count_line  # noqa: E402
from sim.whole import WholeBroker  # noqa: E402


def status(code, last):
    """SIGINT, or the exit code with the first line of what the process said last; the rest of
    that (the threads' stacks of a process that did not end) goes to stderr."""
    if code == -signal.SIGINT:
        return "SIGINT"
    first, _, rest = last.partition("\n")
    if rest:
        print(rest, file=sys.stderr, flush=True)
    return f"{code} {first[:60]}"


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    rows = sys.argv[2:] or ROWS
    failed = 0
    print(f"CPython {sys.version.split()[0]}, {runs} runs a line")
    with WholeBroker(tick_rate=20) as whole, tempfile.TemporaryDirectory() as workdir:
        for switch in (0.0, 1e-5):
            for daemon in (False, True):
                for row in rows:
                    kind = "daemon" if daemon else "ordinary"
                    interval = "10 us" if switch else "default"
                    failed += count_line(
                        f"{row:>10} {kind:>8} switch {interval:>7}",
                        (status(*ctrl_c_twice_at_exit(whole, workdir, row, daemon, switch,
                                                      pause=0.2 + 0.05 * (n % 5)))
                         for n in range(runs)), "SIGINT")
    print(f"{failed} runs did not end by SIGINT")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
