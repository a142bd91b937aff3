"""Applications that users stop with Ctrl-C, each in a process of its own, shared by the tests
and the reliability runs of bench/ (which run them many times)."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import korvex

ROOT = pathlib.Path(__file__).resolve().parent.parent


def child_env():
    """The environment of a child that imports the korvex this interpreter imported, the
    simulated broker and these helpers."""
    package = pathlib.Path(korvex.__file__).resolve().parent.parent
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(map(str, (package, ROOT, ROOT / "tests")))
    return env


def wait_for_line(child, line):
    for got in child.stdout:
        if got.strip() == line:
            return
    raise AssertionError(f"the application ended before it printed {line!r}")


# A logged-in application whose own threads place orders, query quotes and query contracts in a
# loop, while its main thread waits.
BUSY_AT_EXIT = r"""
import sys, threading, time
from korvex.korvex import Korvex
from korvex.trade.mondrel import DOrderObject

url, userid, password = sys.argv[1:4]
k = Korvex()
assert k.login(url, userid, password, "", "").ok

def busy():
    order = DOrderObject(actno="1234567", productid="TXFA7", bs="B", ordertype="L",
                         price=21000, orderqty=1, ordercondition="R", opencloseflag="0")
    while True:
        k.kelmark.order(order)
        k.pelquin.query_tick_data_trade("TXFA7")
        k.get_domestic_contracts("TXF", "F")

for _ in range(2):
    threading.Thread(target=busy).start()
print("ready", flush=True)
try:
    while True:
        time.sleep(1)
finally:
    print("exiting", flush=True)
"""


def ctrl_c_twice_at_exit(whole, workdir, pause=0.2):
    """Runs BUSY_AT_EXIT against `whole` (a sim.whole.WholeBroker): Ctrl-C `pause` seconds after
    its threads began, which ends its script, then Ctrl-C again while the interpreter waits at
    exit for those threads, as a user presses it when a script does not end. Returns the
    process's return code and the last line it wrote to stderr."""
    child = subprocess.Popen(
        [sys.executable, "-c", BUSY_AT_EXIT, whole.url, whole.userid, whole.password],
        cwd=workdir, env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for_line(child, "ready")
        time.sleep(pause)
        child.send_signal(signal.SIGINT)
        wait_for_line(child, "exiting")
        time.sleep(0.05)  # into the interpreter's wait for the threads
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=30)
    except BaseException:
        child.kill()
        child.communicate()
        raise
    lines = err.strip().splitlines()
    return child.returncode, lines[-1] if lines else ""
