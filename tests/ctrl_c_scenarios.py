"""Applications that users stop with Ctrl-C, each in a process of its own, shared by the tests
and the reliability runs of bench/ (which run them many times)."""

import os
import pathlib
import queue
import signal
import subprocess
import sys
import tempfile
import threading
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


class Lines:
    """The lines a child prints, read on a thread of their own, so that a wait for one is
    bounded."""

    def __init__(self, child):
        self._lines = queue.Queue()
        threading.Thread(target=self._read, args=(child.stdout,), daemon=True).start()

    def _read(self, stdout):
        for line in stdout:
            self._lines.put(line.strip())
        self._lines.put(None)

    def wait_for(self, line, timeout=30):
        """Until the child prints `line`, at most `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                got = self._lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"the application did not print {line!r} in {timeout} s")
            if got is None:
                raise AssertionError(f"the application ended before it printed {line!r}")
            if got == line:
                return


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
try:
    print("ready", flush=True)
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
    with tempfile.TemporaryFile("w+") as errors:
        child = subprocess.Popen(
            [sys.executable, "-c", BUSY_AT_EXIT, whole.url, whole.userid, whole.password],
            cwd=workdir, env=child_env(), stdout=subprocess.PIPE, stderr=errors, text=True)
        lines = Lines(child)
        try:
            lines.wait_for("ready")
            time.sleep(pause)
            child.send_signal(signal.SIGINT)
            lines.wait_for("exiting")
            time.sleep(0.05)  # into the interpreter's wait for the threads
            child.send_signal(signal.SIGINT)
            child.wait(30)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        errors.seek(0)
        said = errors.read().strip().splitlines()
    return child.returncode, said[-1] if said else ""
