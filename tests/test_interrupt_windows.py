"""Ctrl-C where Python's own code has just taken a lock: the interpreter raises a pending
KeyboardInterrupt after any call inside Python code, also right after `Condition.__enter__`
took its lock and before the `with` block that releases it. The package calls such code on the
application's thread (the session's stop event, the reply queues, a thread's start and join);
an interrupt there must leave no lock held: the call is interrupted, and what comes after it
(logout, login, the same call again) is as prompt as ever. Every scenario runs in a process of
its own, which must finish within its limit."""

import os
import signal
import sys

import pytest

from facade_helpers import workdir  # noqa: F401
from scenario_helpers import LEFT_BEHIND, SIGINT_STORM, run_scenario

# A trace function that sends SIGINT to the process exactly in a window: right after a lock of
# `threading` or `queue` was taken inside the call `outer` (the function of those modules that
# the package called), before the code that releases it runs.
WINDOW = """
import linecache, os, queue, signal, sys, threading

LOCKING = (threading.__file__, queue.__file__)

def lock_just_taken(frame, event):
    code = frame.f_code
    if event == "return" and code.co_name == "__enter__":
        return True  # Condition.__enter__: its lock is held
    if event == "line" and code.co_name == "_wait_for_tstate_lock":
        return linecache.getline(code.co_filename, frame.f_lineno).strip() == "lock.release()"
    return False

def outermost(frame):
    name = None
    while frame is not None and frame.f_code.co_filename in LOCKING:
        name, frame = frame.f_code.co_name, frame.f_back
    return name

class Window:
    def __init__(self, outers):
        self.outers, self.fired = outers, False

    def __enter__(self):
        sys.settrace(self.call)
        return self

    def __exit__(self, *exc):
        sys.settrace(None)

    def call(self, frame, event, arg):
        return self.local if frame.f_code.co_filename in LOCKING and not self.fired else None

    def local(self, frame, event, arg):
        if not self.fired and lock_just_taken(frame, event) and outermost(frame) in self.outers:
            self.fired = True
            os.kill(os.getpid(), SIGNUM)
        return self.local
"""

SCENARIO = LEFT_BEHIND + WINDOW + """
import threading, time
from korvex.korvex import Korvex

# Ctrl-C raises KeyboardInterrupt, also when this process began with SIGINT ignored (a shell's
# background job); SIGTERM raises SystemExit, as a service's handler does.
signal.signal(signal.SIGINT, signal.default_int_handler)

def stop(signum, frame):
    raise SystemExit(128 + signum)

signal.signal(signal.SIGTERM, stop)
url, userid, password, site, SIGNUM = *sys.argv[1:5], int(sys.argv[5])
k = Korvex()
connected = threading.Event()
k.pelquin.on_connected = connected.set

def log_in():
    connected.clear()
    assert k.login(url, userid, password, "", "").ok
    assert connected.wait(10)

def query():
    return k.pelquin.query_tick_data_trade("TXFA7")

SITES = {
    "event set": (lambda: k.pelquin.close(), {"set"}),
    "queue get_nowait": (query, {"get_nowait"}),
    "queue get": (query, {"get"}),
    "thread start": (lambda: k.pelquin.start(), {"start"}),
    "thread join": (lambda: k.pelquin.close(), {"is_alive", "join"}),
}
operation, outers = SITES[site]
log_in()
window = Window(outers)
try:
    with window:
        operation()
    print("call returned")
except (KeyboardInterrupt, SystemExit):
    print("call interrupted")
print("fired", window.fired)
begun = time.monotonic()
k.logout()
print("logout", round(time.monotonic() - begun, 1))
log_in()
print("query", query().ok)
connected.clear()
k.pelquin.start()
print("restarted", connected.wait(10))
k.logout()
print("left", threads_left())
"""

SITES = ["event set", "queue get_nowait", "queue get", "thread start", "thread join"]


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["sigint", "sigterm"])
@pytest.mark.parametrize("site", SITES)
def test_an_interrupt_right_after_a_lock_was_taken_leaves_it_free(workdir, site, signum):  # noqa: F811,E501
    """The interrupt lands every time right after the lock was taken in the call the package
    made: that call is interrupted, the logout after it is prompt, and logging in again, the
    query and a second start all work. The same for SIGTERM whose handler raises SystemExit."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        lines = run_scenario(SCENARIO, whole.url, whole.userid, whole.password, site,
                             int(signum), cwd=workdir)
    if lines["fired"] == "False" and site == "thread join" and sys.version_info >= (3, 13):
        pytest.skip("this interpreter joins its threads without a Python-level lock")
    assert (lines["fired"], lines["call"]) == ("True", "interrupted"), lines
    assert float(lines["logout"]) < 3.0, lines
    assert (lines["query"], lines["restarted"], lines["left"]) == ("True", "True", "[]"), lines


STORM = LEFT_BEHIND + SIGINT_STORM + """
import collections, gc, os, sys, threading, time
from korvex.korvex import Korvex

url, userid, password, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
signum = int(sys.argv[5])

def descriptors():
    # What the process holds, by kind ("anon_inode:[eventfd]", "socket", a file's path).
    held = collections.Counter()
    for fd in os.listdir("/proc/self/fd"):
        try:
            held[os.readlink(f"/proc/self/fd/{fd}").split(":[")[0]] += 1
        except OSError:
            pass  # the listing's own, closed meanwhile
    return held

# No collection runs: what the storm leaves must be freed as it is let go.
gc.disable()
k = Korvex()
assert k.login(url, userid, password, "", "").ok
k.logout()
before = descriptors()
clients = (k.pelquin, k.kelmark, k.orvane)
stop = time.monotonic() + seconds

def log_in():
    if not k.login_status_flag:
        k.login(url, userid, password, "", "")

# One round: every step is tried, whatever the one before it raised.
ROUND = ([log_in] + [c.start for c in clients]
         + [lambda: k.pelquin.query_tick_data_trade("TXFA7"),
            lambda: k.orvane.query_tick_data_trade("CME", "ES", "202703", "", ""),
            lambda: k.tessaly.query_tick_data("2330")]
         + [c.close for c in clients])

sender = sigint_storm(stop, 0.001, 0.02, signum)
rounds = interrupts = 0
while time.monotonic() < stop:
    for call in ROUND + ([k.logout] if rounds % 4 == 3 else []):
        try:
            armed(call)
        except (KeyboardInterrupt, SystemExit):
            interrupts += 1
        except Exception:
            pass  # a start after its close or while logged out: no settings
    rounds += 1
sender.join()
begun = time.monotonic()
k.logout()
print("logout", round(time.monotonic() - begun, 1))
print("interrupts", interrupts)
deadline = time.monotonic() + 5  # the connections' threads end on their own
while descriptors() != before and time.monotonic() < deadline:
    time.sleep(0.01)
print("descriptors_left", sorted((descriptors() - before).items()))
every = [getattr(k, name) for name in
         ("kelmark", "brostel", "pelquin", "orvane", "tessaly", "purnell", "halbrook")]
connected = [threading.Event() for _ in every]
for client, event in zip(every, connected):
    client.on_connected = event.set
print("login", k.login(url, userid, password, "", "").ok)
print("connected", all(event.wait(10) for event in connected))
for client, event in zip(every, connected):
    event.clear()
    client.start()
print("restarted", all(event.wait(10) for event in connected))
k.logout()
print("left", threads_left())
"""

# The storm's length: 8 s when asked for (the reliability runs), shorter by default.
STORM_SECONDS = float(os.environ.get("KORVEX_STORM_SECONDS", "4"))


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["sigint", "sigterm"])
def test_a_sigint_storm_leaves_logout_prompt_and_every_client_startable(workdir, signum):  # noqa: F811,E501
    """SIGINT every 1-20 ms while the main thread logs in and out, starts and closes three
    clients and queries the quote clients: the logout after the storm returns within 7 s and
    leaves the process the descriptors it held after a plain login and logout, with the garbage
    collector off; a login and a start of every one of the seven clients afterwards connect as
    without the storm. The same for SIGTERM whose handler raises SystemExit, as a service's
    does."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        lines = run_scenario(STORM, whole.url, whole.userid, whole.password, STORM_SECONDS,
                             int(signum), cwd=workdir, limit=STORM_SECONDS + 40)
    assert float(lines["logout"]) < 7.0, lines
    assert int(lines["interrupts"]) > 0, lines
    assert (lines["login"], lines["connected"], lines["restarted"], lines["left"]) == (
        "True", "True", "True", "[]"), lines
    assert lines["descriptors_left"] == "[]", lines


# Ctrl-C inside Python code whose errors the interpreter drops (a weak reference's callback as a
# thread object goes, the display of a traceback), inside a logout's wait for its connections
# after a first Ctrl-C, and inside a call that then fails on its own.
DROPPED = LEFT_BEHIND + """
import io, json, os, signal, sys, threading, time
from korvex.core.linkwell import Linkwell
from korvex.korvex import Korvex
from sim.tcp import TcpPeer

signal.signal(signal.SIGINT, signal.default_int_handler)
url, userid, password, site = sys.argv[1:5]

class Entering:
    # SIGINT once, as the first frame of `name` (any name: None) in a file whose name holds
    # `filename` begins (some interpreters freeze the module: "<frozen codecs>"), the `skip`
    # before it let go.
    def __init__(self, filename, name=None, skip=0):
        self.filename, self.name, self.skip, self.fired = filename, name, skip, False

    def __enter__(self):
        sys.settrace(self.call)
        return self

    def __exit__(self, *exc):
        sys.settrace(None)

    def call(self, frame, event, arg):
        code = frame.f_code
        if (self.fired or event != "call" or self.filename not in code.co_filename
                or self.name not in (None, code.co_name)):
            return None
        if self.skip:
            self.skip -= 1
            return None
        self.fired = True
        os.kill(os.getpid(), signal.SIGINT)

def outcome(call):
    # What call() ended with, and whether the interpreter said it ignored a KeyboardInterrupt.
    stderr, sys.stderr = sys.stderr, io.StringIO()
    try:
        call()
        ended = "returned"
    except KeyboardInterrupt:
        ended = "interrupted"
    except Exception as e:
        ended = type(e).__name__
    finally:
        said, sys.stderr = sys.stderr.getvalue(), stderr
    try:
        time.sleep(0.05)  # a second KeyboardInterrupt, left pending, would come here
        twice = False
    except KeyboardInterrupt:
        twice = True
    return ended, "KeyboardInterrupt" in said, twice

k = Korvex()

def log_in():
    assert k.login(url, userid, password, "", "").ok

def after_a_second(call):
    timer = threading.Timer(0.2, call)
    timer.start()
    return timer

if site == "thread released":  # the second start lets the first one's thread objects go
    log_in()
    with Entering("_weakrefset", "_remove") as window:
        result = outcome(k.pelquin.start)
elif site == "traceback shown":  # no logger yet: the callback's error goes to the hook
    with Entering("codecs") as window:
        result = outcome(lambda: k._callback(json.loads, "not json"))
elif site == "logout waits":  # kelmark's broker never reads nor closes: its drain waits
    log_in()
    peer = TcpPeer(reading=False)
    k._usersettings.kelmark_default_serverport = peer.port
    k.kelmark.start()
    peer.wait_connection()
    time.sleep(0.2)
    # The first Ctrl-C as brostel's close sets its stop event, the second while the logout
    # waits for kelmark's drain.
    with Entering("threading", "set", skip=1) as window:
        second = after_a_second(lambda: os.kill(os.getpid(), signal.SIGINT))
        result = outcome(k.logout)
    second.join()
elif site == "call failed too":  # a start that fails on its own, a Ctrl-C meanwhile
    class Failing(threading.Thread):
        def start(self):
            signal.raise_signal(signal.SIGINT)
            raise RuntimeError("can't start new thread")

    class window:
        fired = True

    lw = Linkwell("127.0.0.1", 9)
    threading.Thread = Failing
    result = outcome(lw.connect)
    threading.Thread = Failing.__mro__[1]
print("fired", window.fired)
print("call", result[0])
print("ignored", result[1])
print("twice", result[2])
k.logout()
log_in()
print("query", k.pelquin.query_tick_data_trade("TXFA7").ok)
k.logout()
print("left", threads_left())
"""

INTERRUPTED = ("True", "interrupted", "False", "False")  # fired, call, ignored, twice
DROPPED_SITES = [
    # A thread object of korvex's is released without running Python code (threading's weak set
    # of thread objects does not hold it): nothing is entered there, so nothing can be dropped.
    ("thread released", ("False", "returned", "False", "False")),
    ("traceback shown", INTERRUPTED),
    ("logout waits", INTERRUPTED),
    ("call failed too", INTERRUPTED)]


@pytest.mark.parametrize("site, expected", DROPPED_SITES, ids=[s for s, _ in DROPPED_SITES])
def test_an_interrupt_in_code_whose_errors_are_dropped_reaches_the_caller(workdir, site, expected):  # noqa: F811,E501
    """Ctrl-C lands where the interpreter would drop it (a traceback's display), during a
    logout's wait after a first Ctrl-C, or during a call that fails on its own: the call ends
    with KeyboardInterrupt, once, and nothing is printed as ignored; logging in and querying
    afterwards work. The release of a thread object runs no such code at all."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        lines = run_scenario(DROPPED, whole.url, whole.userid, whole.password, site, cwd=workdir)
    assert (lines["fired"], lines["call"], lines["ignored"], lines["twice"]) == expected, lines
    assert (lines["query"], lines["left"]) == ("True", "[]"), lines


class InterruptedConversion:
    """A value whose conversions to a number and to a truth value raise KeyboardInterrupt, as a
    Ctrl-C that lands inside them does."""

    def __float__(self):
        raise KeyboardInterrupt

    def __bool__(self):
        raise KeyboardInterrupt


def _linkwell_setting(value):
    from korvex.core.linkwell import Linkwell
    Linkwell("127.0.0.1", 9).reconnect_interval = value


def _linkwell_callback(value):
    from korvex.core.linkwell import Linkwell
    Linkwell("127.0.0.1", 9)._callback(value)


def _signing_flag(value):
    from korvex.sigmora.sigmoracore import SigmoraCore
    return SigmoraCore.sign_pkcs7("none.pfx", "", "SHA256", "text", detached=value)


# Where the package reads a value and turns the ordinary failures of that reading into its own
# answer: a setting that is no number (TypeError), a callback without a truth value (counted as
# set), a flag without a truth value (an empty signature).
CONVERSIONS = {"a setting's number": _linkwell_setting, "a callback's truth": _linkwell_callback,
               "a field's truth": _signing_flag}


@pytest.mark.parametrize("site", CONVERSIONS)
def test_an_interrupt_in_a_conversion_whose_failures_are_answered_reaches_the_caller(site):
    """A KeyboardInterrupt raised while the package converts a value it was given is raised to
    the caller, not turned into the answer an ordinary failure of that conversion gets."""
    with pytest.raises(KeyboardInterrupt):
        CONVERSIONS[site](InterruptedConversion())
