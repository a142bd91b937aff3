"""Applications that users stop with Ctrl-C, each in a process of its own, shared by the tests
and the reliability runs of bench/ (which run them many times)."""

import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

from scenario_helpers import child_env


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


# A logged-in application whose own threads keep doing one kind of work inside korvex (its row of
# WORK), while its main thread waits. Threads are daemon threads or ordinary ones; a switch
# interval other than 0 makes them hand the interpreter lock on that often.
AT_EXIT = r"""
import signal, sys, threading, time
from korvex.korvex import Korvex
from korvex.trade.mondrel import DOrderObject, DReplaceObject
from korvex.trade.veltrix import FOrderObject, FReplaceObject

url, userid, password, row, daemon, switch = sys.argv[1:7]
# Ctrl-C as at a terminal, also where this process was started with SIGINT ignored (a background
# job of a shell without job control), which the interpreter would leave as it found it.
signal.signal(signal.SIGINT, signal.default_int_handler)
if float(switch):
    sys.setswitchinterval(float(switch))
OWN = "1234567"
ES = ("CME", "ES", "202703", "", "")
k = Korvex()
assert k.login(url, userid, password, "", "").ok
booked = {"kelmark": [], "brostel": []}  # order numbers of the orders' reports


def books(name):
    def on_reply(record):
        booked[name].append(record.orderno)
    return on_reply


DOMESTIC = DOrderObject(actno=OWN, productid="TXFA7", bs="B", ordertype="L", price=21000,
                       orderqty=1, ordercondition="R", opencloseflag="0")
FOREIGN = FOrderObject(actno=OWN, exchange="CME", symbol="ES", maturitymonthyear="202703",
                       putorcall="F", bs="B", ordertype="L", price=5000.25, orderqty=1,
                       ordercondition="R", opencloseflag="0")


def domestic():
    k.kelmark.order(DOMESTIC)
    if booked["kelmark"]:
        k.kelmark.replace_order(DReplaceObject(replacetype="4", actno=OWN,
                                               orderno=booked["kelmark"][-1]))


def foreign():
    k.brostel.order(FOREIGN)
    if booked["brostel"]:
        k.brostel.replace_order(FReplaceObject(replacetype="4", actno=OWN,
                                               orderno=booked["brostel"][-1]))


def pelquin():
    k.pelquin.query_tick_data_trade("TXFA7")
    k.pelquin.subscribe_trade_bid_offer("TXFA7")
    k.pelquin.unsubscribe_trade_bid_offer("TXFA7")


def orvane():
    k.orvane.query_tick_data_trade(*ES)
    k.orvane.subscribe(*ES)
    k.orvane.unsubscribe(*ES)


def tessaly():
    k.tessaly.query_tick_data("2330")
    k.tessaly.sub_stock("2330")
    k.tessaly.unsub_stock("2330")


def accounts():
    k.purnell.get_margin(OWN, "TWD")
    k.halbrook.get_margin(OWN)


def catalogues():
    k.get_domestic_contracts("TXF", "F")
    k.get_foreign_contracts("CME", "ES", "F")


def idle():
    time.sleep(0.01)


ticking = threading.Event()  # a tick reached the application's callback


def sleeping_callback():
    # A connection thread sleeps inside the application's tick callback, waking each millisecond
    # (so that it wakes while the interpreter finalizes).
    def on_tick(record):
        ticking.set()
        for _ in range(50):
            time.sleep(0.001)
    k.pelquin.on_tick_data_trade = on_tick
    k.pelquin.subscribe_trade_bid_offer("TXFA7")
    assert ticking.wait(10)


def delivered_ticks():
    # The connection thread takes the interpreter lock for each tick, whose callback returns.
    k.pelquin.on_tick_data_trade = lambda record: ticking.set()
    k.pelquin.subscribe_trade_bid_offer("TXFA7")
    assert ticking.wait(10)


def failing_callbacks():
    # on_error sleeps, called on the connection thread (a tick callback raised) and on the
    # application's threads (a query of a closed client is refused to it).
    def on_error(*_):
        time.sleep(0.002)

    def on_tick(record):
        ticking.set()
        raise ValueError("the application's callback failed")
    k.on_error = on_error
    k.pelquin.on_tick_data_trade = on_tick
    k.pelquin.subscribe_trade_bid_offer("TXFA7")
    assert ticking.wait(10)
    k.tessaly.close()


def refused_query():
    k.tessaly.query_tick_data("2330")


WORK = {"domestic": domestic, "foreign": foreign, "pelquin": pelquin, "orvane": orvane,
        "tessaly": tessaly, "accounts": accounts, "catalogues": catalogues,
        "callback": idle, "ticks": idle, "on_error": refused_query}
SETUP = {"callback": sleeping_callback, "ticks": delivered_ticks, "on_error": failing_callbacks}
k.kelmark.on_reply, k.brostel.on_reply = books("kelmark"), books("brostel")
SETUP.get(row, lambda: None)()


def busy():
    while True:
        WORK[row]()


for _ in range(3):
    threading.Thread(target=busy, daemon=daemon == "1").start()
try:
    print("ready", flush=True)
    while True:
        time.sleep(1)
finally:
    print("exiting", flush=True)
"""

ROWS = ("domestic", "foreign", "pelquin", "orvane", "tessaly", "accounts", "catalogues", "callback",
        "ticks", "on_error")

# What a process that did not end as the interrupt ends it wrote before it died.
CRASH_WORDS = ("Fatal Python error", "terminate called", "exception not rethrown")


def ctrl_c_until_ended(child, times, pause):
    """Ctrl-C to `child` `pause` seconds from now, and again each second it goes on running, at
    most `times` in all."""
    for _ in range(times):
        time.sleep(pause)
        child.send_signal(signal.SIGINT)
        try:
            child.wait(1)
            return
        except subprocess.TimeoutExpired:
            pass


def stop_with_stacks(child):
    """Stops `child`, a process run with -X faulthandler that did not end, so that it writes
    what each of its threads was doing."""
    child.send_signal(signal.SIGABRT)  # faulthandler dumps every thread's stack
    try:
        child.wait(5)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


def ctrl_c_twice_at_exit(whole, workdir, row="domestic", daemon=False, switch=0.0, pause=0.2,
                         preload=None):
    """Runs AT_EXIT's `row` against `whole` (a sim.whole.WholeBroker), with the library
    `preload` preloaded: Ctrl-C `pause` seconds after its threads began, which ends its script,
    then Ctrl-C again while the interpreter waits at exit for the threads (again each second it
    goes on waiting), as a user presses it when a script does not end. Returns the process's
    return code and the first line it wrote to stderr that tells of a crash (else its last line);
    a process that did not end is stopped, and what its threads were doing (faulthandler's dump)
    is what it wrote last."""
    with tempfile.TemporaryFile("w+") as errors:
        child = subprocess.Popen(
            [sys.executable, "-X", "faulthandler", "-c", AT_EXIT, whole.url, whole.userid,
             whole.password, row, "1" if daemon else "0", str(switch)],
            cwd=workdir, env=child_env(preload), stdout=subprocess.PIPE, stderr=errors, text=True)
        lines = Lines(child)
        try:
            lines.wait_for("ready")
            time.sleep(pause)
            child.send_signal(signal.SIGINT)
            lines.wait_for("exiting")
            # Into the interpreter's wait for the threads; under load the first Ctrl-C may still
            # be on its way out when this one lands, and a user presses it again.
            ctrl_c_until_ended(child, 5, 0.05)
            child.wait(30)
        except (AssertionError, subprocess.TimeoutExpired) as e:
            stuck = str(e).splitlines()[0]
        else:
            stuck = None
        finally:
            if child.poll() is None:
                stop_with_stacks(child)
        errors.seek(0)
        said = errors.read().strip().splitlines()
    if stuck:
        return child.returncode, stuck + "\n" + "\n".join(said[-60:])
    crash = [line for line in said if any(word in line for word in CRASH_WORDS)]
    return child.returncode, (crash or said or [""])[-1 if not crash else 0]
