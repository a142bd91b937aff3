"""Ctrl-C one signal at a time, at random moments, while an application starts, closes and
queries: its own SIGINT handler raises KeyboardInterrupt, and every call during which the
handler ran must end with it. A call that returns as if nothing happened swallowed the signal.

Usage: python bench/ctrl_c_one_at_a_time.py [signals]   (default 10000; prints the calls that
swallowed one, then a summary; exits 1 when any did)
"""

import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from scenario_helpers import child_env  # noqa: E402
from sim.whole import WholeBroker  # noqa: E402

SIGNALS = r"""
import os, random, signal, sys, threading, time
from korvex.korvex import Korvex

url, userid, password, wanted = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
k = Korvex()
k.login(url, userid, password, "", "")
state = {"in": None, "ran": 0, "where": None}
handled = threading.Event()

def handler(signum, frame):
    handled.set()
    if state["in"] is None:
        return
    state["ran"] += 1
    state["where"] = frame and f"{frame.f_code.co_filename}:{frame.f_code.co_name}"
    raise KeyboardInterrupt

signal.signal(signal.SIGINT, handler)
done = threading.Event()

def sender():
    while not done.is_set():
        time.sleep(random.uniform(0.001, 0.02))
        handled.clear()
        os.kill(os.getpid(), signal.SIGINT)
        handled.wait(1)

CALLS = {
    "pelquin.start": k.pelquin.start, "orvane.start": k.orvane.start,
    "tessaly.start": k.tessaly.start, "kelmark.start": k.kelmark.start,
    "purnell.start": k.purnell.start, "pelquin.close": k.pelquin.close,
    "pelquin.query": lambda: k.pelquin.query_tick_data_trade("TXFA7"),
    "orvane.query": lambda: k.orvane.query_tick_data_trade("CME", "ES", "202703", "", ""),
}
threading.Thread(target=sender, daemon=True).start()
signals = 0
swallowed = {}
while signals < wanted:
    for name, call in CALLS.items():
        state["in"], before = name, state["ran"]
        try:
            try:
                call()
                returned = True
            except Exception:
                returned = False  # a start after its close: no settings
        except KeyboardInterrupt:  # also one that lands while the failure is handled
            returned = False
        state["in"] = None
        if state["ran"] != before:
            signals += 1
            if returned:
                key = f"{name} at {state['where']}"
                swallowed[key] = swallowed.get(key, 0) + 1
done.set()
k.logout()
print("signals", signals, sum(swallowed.values()), flush=True)
for key, n in swallowed.items():
    print("swallowed", n, key, flush=True)
"""


def main():
    wanted = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    with WholeBroker(tick_rate=5) as whole, tempfile.TemporaryDirectory() as workdir:
        run = subprocess.run(
            [sys.executable, "-c", SIGNALS, whole.url, whole.userid, whole.password, str(wanted)],
            cwd=workdir, env=child_env(), capture_output=True, text=True, timeout=3600)
    lines = run.stdout.splitlines()
    counts = [ln for ln in lines if ln.startswith("signals")]
    for line in lines:
        if line.startswith("swallowed"):
            print(line)
    if run.returncode or not counts:
        print(f"the application ended {run.returncode}\n{run.stderr[-3000:]}")
        return 1
    _, signals, swallowed = counts[0].split()
    print(f"{sys.version.split()[0]}: {signals} signals, {swallowed} swallowed")
    return 1 if int(swallowed) else 0


if __name__ == "__main__":
    sys.exit(main())
