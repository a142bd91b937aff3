"""The application's own signal handlers inside korvex calls: what a handler raises reaches the
call's caller whatever its class (a service's SIGTERM handler raising its own `Shutdown`) and
whatever the handler's form (a function, a partial, a callable object, a bound method), never a
failed result or a line in the log; a disposition that the application sets inside a call is the
one the signal has afterwards; a signal sent to the process reaches a thread that acts on it."""

import concurrent.futures
import functools
import signal
import subprocess
import sys
import textwrap
import threading
import time
from types import SimpleNamespace

import pytest

import korvex.korvex
import korvex.trade.kelmark
from sim.broker import Broker
from sim.order_server import OrderServer
from sim.whole import WholeBroker

from ctrl_c_scenarios import stop_with_stacks
from facade_helpers import workdir  # noqa: F401
from helpers import WAIT, Recorder, asleep, ctrl_c_handled  # noqa: F401
from scenario_helpers import child_env
from test_interrupts import (BOUND, LOGIN, WEB, GateHeldSettings,  # noqa: F401
                             pelquin, place_until_refused, stalled, stuck, web_call_ended)
from test_nested_calls import Printed
from trade_helpers import OWN
from trading_clients import DOMESTIC_ORDER_ROW, domestic_order

pytestmark = pytest.mark.usefixtures("ctrl_c_handled")


class Shutdown(Exception):
    """A service's own exception, which its SIGTERM handler raises."""


def armed(call):
    return call()


def main_waits():
    """True once the main thread sleeps in a wait."""
    return asleep(f"/proc/self/task/{threading.main_thread().native_id}", times=2, pause=0.01,
                  within=0.05)


def in_armed_call():
    """True while the main thread runs a call made through armed()."""
    frame = sys._current_frames().get(threading.main_thread().ident)
    while frame is not None:
        if frame.f_code is armed.__code__:
            return True
        frame = frame.f_back
    return False


def signal_main():
    fired.append(time.monotonic())
    signal.pthread_kill(threading.main_thread().ident, signal.SIGTERM)


fired = []  # when signal_main() sent SIGTERM, in order


def shutdown_inside_armed(raised, signum, frame):
    """What a service's handler does, inside an armed() call only (read from the stack of the
    interrupted frame): raises its Shutdown, kept in `raised`."""
    while frame is not None:
        if frame.f_code is armed.__code__:
            raised.append(Shutdown(signum))
            raise raised[-1]
        frame = frame.f_back


class Service:
    """A service that its SIGTERM handler stops: a bound method of it, or the service itself."""

    def __init__(self, raised):
        self.raised = raised

    def stop(self, signum, frame):
        shutdown_inside_armed(self.raised, signum, frame)


class CallableService(Service):
    def __call__(self, signum, frame):
        shutdown_inside_armed(self.raised, signum, frame)


# The forms a signal's handler takes: each makes the handler that records into `raised`.
HANDLERS = {
    "function": lambda raised: lambda signum, frame: shutdown_inside_armed(raised, signum, frame),
    "partial": lambda raised: functools.partial(shutdown_inside_armed, raised),
    "object": CallableService,
    "method": lambda raised: Service(raised).stop,
}


def raises_what_the_handler_raised(call, waiting=main_waits, form="function"):
    """armed(call) on the main thread, SIGTERM sent to it once `waiting()` (polled with a bound)
    holds inside the call (None: the call's own code sends it, by signal_main()). The handler,
    of the form HANDLERS[form], raises a Shutdown from inside the call only (read from its
    stack): that very exception must reach the caller, soon after the signal."""
    raised = []
    fired.clear()
    cancelled = threading.Event()

    def send():
        deadline = time.monotonic() + WAIT
        while not (in_armed_call() and waiting()):
            if cancelled.wait(0.01) or time.monotonic() > deadline:
                return
        signal_main()

    previous = signal.signal(signal.SIGTERM, HANDLERS[form](raised))
    sender = threading.Thread(target=send if waiting else None)
    sender.start()
    try:
        with pytest.raises(Shutdown) as caught:
            armed(call)
    finally:
        cancelled.set()
        sender.join()
        signal.signal(signal.SIGTERM, previous)
    assert fired and caught.value is raised[0]
    assert time.monotonic() - fired[0] < BOUND


# ---- a handler raising an ordinary exception, by kind of call ---------------------------------

@pytest.mark.parametrize("path, logged_in, call", [w[1:] for w in WEB], ids=[w[0] for w in WEB])
def test_a_handlers_exception_ends_a_web_request_raised(tmp_path, monkeypatch, path, logged_in,
                                                        call):
    """login (its request and its catalogue downloads), a contract and a report query, and
    get_margin: the handler's Shutdown is raised, neither the call's failure nor a log line."""
    web_call_ended(tmp_path, monkeypatch, path, logged_in, call, raises_what_the_handler_raised,
                   lambda e: "Shutdown" in str(e) or "15" == str(e))


def test_a_handlers_exception_ends_a_query_raised(pelquin):
    c, case, server = pelquin.client, pelquin.case, pelquin.server
    sent = len(server.received)
    raises_what_the_handler_raised(lambda: case.query(c), lambda: len(server.received) > sent)
    assert c.on_error.calls == []
    case.answer(server)
    assert case.query(c).ok


def test_a_handlers_exception_ends_a_subscription_raised(pelquin):
    c, server = pelquin.client, pelquin.server
    settings = c._usersettings = GateHeldSettings(c._usersettings)
    server.drop()
    assert settings.held.wait(WAIT)          # connected again; its log-in holds the gate
    try:
        raises_what_the_handler_raised(lambda: c.subscribe_high_low("TXFA4"))
    finally:
        settings.released.set()
    c.on_connected.wait(2)
    assert c.subscribe_high_low("TXFA4") == (True, "")


def test_a_handlers_exception_ends_a_close_raised(pelquin):
    c, case = pelquin.client, pelquin.case
    inside, release = threading.Event(), threading.Event()

    def on_tick(_record):
        inside.set()
        release.wait(WAIT)

    setattr(c, case.tick, on_tick)
    case.push(pelquin.server)
    assert inside.wait(WAIT)
    try:
        raises_what_the_handler_raised(c.close)  # waits for the receive thread
    finally:
        release.set()
    c.close()


def test_a_handlers_exception_ends_an_order_raised(stalled):
    """An order waiting to write to a broker that stopped reading."""
    c, k = stalled.client, stalled.k
    calls = [0]
    raises_what_the_handler_raised(lambda: place_until_refused(c, calls), stuck(calls))
    assert not any("Shutdown" in str(e) or "15" in str(e) for e in k.on_error.calls)


def test_a_handlers_exception_ends_a_logout_raised(stalled):
    """A logout draining the connection of a broker that stopped reading; the next one ends it."""
    raises_what_the_handler_raised(stalled.k.logout)
    stalled.server.unstall()   # reads on, and closes its side once the next logout's close came


def signalled():
    """SIGTERM to the main thread from inside the application's code that korvex calls, which
    goes on: the handler runs between two of its steps."""
    signal_main()
    return sum(range(100)) * 0


class SignalledNumber:
    """A number of the application's whose conversion gets SIGTERM."""

    def __float__(self):
        return float(signalled() + 21000)

    def __str__(self):
        return "%d" % self.__float__()


class SignalledSettings:
    """A client's settings whose subscription limit the application's code gives."""

    def __init__(self, settings):
        self._settings = settings

    def __getattr__(self, name):
        if name == "pelqiun_max_reg_counts":
            signalled()
        return getattr(self._settings, name)


@pytest.fixture
def world(tmp_path, monkeypatch):
    """A facade, not logged in, and a broker with a domestic order server."""
    monkeypatch.chdir(tmp_path)
    with OrderServer() as server, Broker(ports={"kelmark": server.port}) as broker:
        from korvex.korvex import Korvex

        k = Korvex()
        k.on_error = Recorder()
        try:
            yield SimpleNamespace(k=k, broker=broker, monkeypatch=monkeypatch)
        finally:
            k.logout()


def logged_in(w):
    """The facade of `w` logged in, its domestic trading client connected."""
    w.k.kelmark.on_connected = Recorder()
    assert LOGIN(w.k, w.broker).ok
    w.k.kelmark.on_connected.wait()
    return w.k


def made_by_own_class(w, module, name):
    """The records that korvex makes by the class `module` names are made by a subclass of the
    application's, whose constructor gets SIGTERM."""
    class Own(getattr(module, name)):
        def __init__(self, *args):
            signalled()
            super().__init__(*args)

    w.monkeypatch.setattr(module, name, Own)


def in_login(w, record):
    """The user's settings, or a row of a catalogue that the login downloads."""
    made_by_own_class(w, korvex.korvex, record)
    return lambda: LOGIN(w.k, w.broker)


def in_a_report_query(w):
    k = logged_in(w)
    w.broker.reports["/DOrderReply"] = [DOMESTIC_ORDER_ROW]
    made_by_own_class(w, korvex.trade.kelmark, "DOrderReply")
    return lambda: k.kelmark.query_reply(OWN, 10, "", "", "", "")


def an_order(w):
    k = logged_in(w)
    return lambda: k.kelmark.order(domestic_order(price=SignalledNumber()))


def a_margin_query(w):
    k = logged_in(w)
    return lambda: k.purnell.get_margin(SignalledNumber(), "TWD")


def in_a_subscription(w):
    k = logged_in(w)
    k.pelquin._usersettings = SignalledSettings(k.pelquin._usersettings)
    return lambda: k.pelquin.subscribe_trade_bid_offer("TXFA4")


# Each row: the call, made ready in a world, whose own code runs the application's code.
INSIDE = {
    "login": lambda w: in_login(w, "UserSettings"),
    "catalogue": lambda w: in_login(w, "Hestival"),
    "order": an_order,
    "report query": in_a_report_query,
    "get_margin": a_margin_query,
    "subscription": in_a_subscription,
    # The callback's error goes to the log, or without one to the unraisable hook.
    "callback": lambda w: lambda: w.k._callback(signalled),
}


@pytest.mark.parametrize("form", HANDLERS)
@pytest.mark.parametrize("row", INSIDE)
def test_a_handlers_exception_inside_the_applications_code_is_raised(world, row, form):
    """The handler, of every form, runs inside the application's own code that korvex calls (a
    conversion, a record's constructor, a callback, whose failure would be the call's): its
    Shutdown is raised, not answered as a failed call."""
    raises_what_the_handler_raised(INSIDE[row](world), None, form)
    assert not [e for e in world.k.on_error.calls if "Exception" in str(e)]


# ---- scenarios in a process of their own -----------------------------------------------------

LIMIT = 20  # seconds a scenario's process may take; a sound one takes about one

# A disposition set inside a held call: a trace hook, at the first Python function that a
# session's close runs (its stop event's set, with the signals held back), sets SIGTERM's
# disposition; then SIGTERM is sent to the process.
DISPOSITION = r"""
import os, signal, sys
from korvex.core.linkwell import Linkwell

disposition = {"default": signal.SIG_DFL, "ignore": signal.SIG_IGN}[sys.argv[1]]
signal.signal(signal.SIGTERM, lambda signum, frame: print("handled", flush=True))
c = Linkwell("127.0.0.1", 9)


def hook(frame, event, arg):
    if event == "call":
        sys.settrace(None)
        signal.signal(signal.SIGTERM, disposition)
    return None


sys.settrace(hook)
c.close()
sys.settrace(None)
print("disposition", signal.getsignal(signal.SIGTERM) is disposition, flush=True)
os.kill(os.getpid(), signal.SIGTERM)   # delivered to this thread, the only one, before it returns
sum(range(10))                          # steps at which a tripped Python handler would run
print("survived", flush=True)
"""


def test_a_disposition_set_inside_a_held_call_stands_after_it(tmp_path):
    """SIG_DFL set inside close: the next SIGTERM ends the process; SIG_IGN: it is ignored,
    without the interpreter's report of a signal ignored for a race."""
    def run(how):
        child = subprocess.run([sys.executable, "-c", DISPOSITION, how], cwd=tmp_path,
                               env=child_env(), capture_output=True, text=True, timeout=LIMIT)
        return how, (child.returncode, child.stdout.split(), "race condition" in child.stderr)

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        ended = dict(pool.map(run, ("default", "ignore")))
    assert ended == {"default": (-signal.SIGTERM, ["disposition", "True"], False),
                     "ignore": (0, ["disposition", "True", "survived"], False)}


# An application whose threads are busy in korvex (and block SIGINT, so that Ctrl-C goes to its
# main thread) when its script ends, while korvex's receive threads run its tick callback. It
# prints which signals korvex's threads (every thread but the main one and its own) block: the
# session's (threads of the interpreter), and any (the log writer's too), then "ready"; a SIGINT
# ends its script.
AT_EXIT = r"""
import os, signal, sys, threading, time
from korvex.korvex import Korvex

url, userid, password = sys.argv[1:4]
signal.signal(signal.SIGINT, signal.default_int_handler)
k = Korvex()
assert k.login(url, userid, password, "", "").ok
k.pelquin.on_tick_data_trade = lambda record: sum(range(100))
k.pelquin.subscribe_trade_bid_offer("TXFA7")
own = set()


def busy():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    own.add(threading.get_native_id())
    while True:
        k.pelquin.query_tick_data_trade("TXFA7")
        k.purnell.get_margin("1234567", "TWD")


for _ in range(2):
    threading.Thread(target=busy).start()
while len(own) < 2:
    time.sleep(0.01)


def blocked(tid):
    try:
        with open(f"/proc/self/task/{tid}/status") as status:
            mask = next(int(line.split()[1], 16) for line in status
                        if line.startswith("SigBlk:"))
    except (FileNotFoundError, ProcessLookupError):   # a thread that has just ended
        return None
    if mask | 1 << (signal.SIGKILL - 1) | 1 << (signal.SIGSTOP - 1) == (1 << 64) - 1:
        return None     # a thread being started or ending: the C library blocks every signal
    return "+".join(s.name for s in (signal.SIGINT, signal.SIGTERM, signal.SIGSEGV)
                    if mask >> (s - 1) & 1) or "none"


korvex_threads = [int(t) for t in os.listdir("/proc/self/task")
                  if int(t) not in own and int(t) != threading.main_thread().native_id]
sessions = {t.native_id for t in threading.enumerate()} & set(korvex_threads)
print("korvex_threads", len(sessions) > 2 and len(korvex_threads) > len(sessions), flush=True)
for kind, tids in (("session", sessions), ("any", korvex_threads)):
    print("blocked", kind, *sorted({blocked(t) for t in tids} - {None}), flush=True)
try:
    print("ready", flush=True)
    while True:
        time.sleep(1)
finally:
    print("exiting", flush=True)
"""


def test_one_sigint_to_the_process_ends_it_at_exit_with_threads_busy_in_korvex(workdir):  # noqa: F811,E501
    """korvex's log writer blocks every asynchronous signal (not a fault's); the session's threads,
    which run the application's code, keep the mask of the thread that started them, never
    changing it. One SIGINT sent to the process while the interpreter waits at exit for threads
    busy in korvex, ticks going to a callback, ends it."""
    with WholeBroker(tick_rate=100) as whole:
        child = subprocess.Popen(
            [sys.executable, "-X", "faulthandler", "-c", textwrap.dedent(AT_EXIT), whole.url,
             whole.userid, whole.password], cwd=workdir, env=child_env(),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines, errors = Printed(child), Printed(SimpleNamespace(stdout=child.stderr))
        try:
            printed = lines.wait_for("ready", LIMIT)
            child.send_signal(signal.SIGINT)    # ends the script
            # Its traceback printed, into the interpreter's wait for the threads: a signal that
            # the main thread takes while it prints a traceback, or between its last look for
            # signals and that wait, is lost there, korvex or not.
            errors.wait_for("KeyboardInterrupt", LIMIT)
            asleep(f"/proc/{child.pid}/task/{child.pid}")
            child.send_signal(signal.SIGINT)    # once, to the process
            child.wait(BOUND)
        except (AssertionError, subprocess.TimeoutExpired):
            stop_with_stacks(child)
        err = "\n".join(errors.wait_for(None, 5)[:-1])
    told = [line for line in printed if line.startswith(("korvex_threads", "blocked"))]
    assert told == ["korvex_threads True", "blocked session none",
                    "blocked any SIGINT+SIGTERM none"], err
    assert child.returncode == -signal.SIGINT, err[-3000:]
