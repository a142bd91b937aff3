"""Where an interrupt or a cut meets what a start, a login or a logout waits for: a Ctrl-C
while a client makes its connection thread, a logout that cuts a login stuck in its web
request, a close from a callback while another thread's start retires that callback's
connection, the client's own shutdown of its connection, and a logout on a worker thread while
an order is being written. Each scenario that would hang the process when it goes wrong runs
in a process of its own, which must finish within its limit."""

import signal
import threading
import time

import pytest

from korvex.core.linkwell import Linkwell
from korvex.korvex import Korvex, LoginResponse
from korvex.quote.pelquin import Pelquin
from sim.broker import PASSWORD, USERID, Broker
from sim import wire
from sim.tcp import TcpPeer, frame

from facade_helpers import hold_first, login_on_thread, workdir  # noqa: F401
from helpers import WAIT, HeldLogIn, Recorder, client_settings, eventually, native_build
from scenario_helpers import LEFT_BEHIND, ROOT, SIGINT_STORM, run_scenario

CUT_BY_LOGOUT = "登入失敗：登入期間已登出"


# ---- a Ctrl-C while a client makes its connection thread -------------------------------------

THREAD_START_RAISES = LEFT_BEHIND + """
import sys, threading, time
from korvex.korvex import Korvex

url, userid, password, name = sys.argv[1:5]
k = Korvex()
assert k.login(url, userid, password, "", "").ok
plain = threading.Thread

class Interrupted(plain):
    # As Ctrl-C lands in Thread.start() once the thread exists.
    def start(self):
        super().start()
        raise KeyboardInterrupt

threading.Thread = Interrupted
try:
    getattr(k, name).start()
    print("start returned")
except KeyboardInterrupt:
    print("start interrupted")
threading.Thread = plain
begun = time.monotonic()
k.logout()
print("logout", round(time.monotonic() - begun, 1))
print("left", threads_left())
"""


@pytest.mark.parametrize("name", ["pelquin", "kelmark"])
def test_ctrl_c_in_thread_start_leaves_the_thread_owned(workdir, name):  # noqa: F811
    """Thread.start() raises KeyboardInterrupt once the connection thread exists: the start is
    interrupted, and the logout after it is as prompt as ever and leaves no thread behind."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        lines = run_scenario(THREAD_START_RAISES, whole.url, whole.userid, whole.password, name,
                             cwd=workdir)
    assert lines["start"] == "interrupted"
    assert float(lines["logout"]) < 3.0, lines
    assert lines["left"] == "[]"


STARTS_IN_A_STORM = LEFT_BEHIND + SIGINT_STORM + """
import sys, threading, time
from korvex.korvex import Korvex

url, userid, password, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
signum = int(sys.argv[5])
rounds = []

class Slow(threading.Thread):
    # Thread.start() waits for the new thread to run, the longer the busier the machine: a
    # Ctrl-C lands in that wait once the thread exists.
    def start(self):
        super().start()
        time.sleep(0.02)

threading.Thread = Slow
k = Korvex()
stop = time.monotonic() + seconds

def other_thread():
    while time.monotonic() < stop:
        try:
            k.orvane.start()
        except Exception:
            pass  # started while logged out: no settings
        time.sleep(0.01)

def round_():
    if not k.login_status_flag:
        k.login(url, userid, password, "", "")
    for client in (k.pelquin, k.kelmark) * 5:
        client.start()
    rounds.append(1)
    if len(rounds) % 3 == 0:
        k.logout()

helpers = [sigint_storm(stop, 0.05, 0.3, signum), threading.Thread(target=other_thread)]
helpers[1].start()
interrupts = 0
while time.monotonic() < stop:
    try:
        armed(round_)
    except (KeyboardInterrupt, SystemExit):
        interrupts += 1
    except Exception:
        pass  # a start after the other thread's logout: no settings
for t in helpers:
    t.join()
begun = time.monotonic()
k.logout()
print("logout", round(time.monotonic() - begun, 1))
print("left", threads_left())
print("interrupts", interrupts)
"""


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["sigint", "sigterm"])
def test_a_sigint_storm_during_starts_leaves_logout_prompt(workdir, signum):  # noqa: F811
    """SIGINT every 0.05-0.3 s while the main thread logs in, starts its clients again and logs
    out, and another thread starts a client: the logout after the storm is prompt and leaves
    no thread. The same for SIGTERM whose handler raises SystemExit, as a service's does."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        lines = run_scenario(STARTS_IN_A_STORM, whole.url, whole.userid, whole.password, 5,
                             int(signum), cwd=workdir)
    assert float(lines["logout"]) < 3.0, lines
    assert lines["left"] == "[]", lines
    assert int(lines["interrupts"]) > 0, lines


# ---- a logout that cuts a login stuck in its web request -------------------------------------

def test_a_login_right_after_a_logout_that_cut_a_stuck_login(workdir):  # noqa: F811
    """A web API that takes "/login" and does not answer: a logout on another thread ends that
    login within a second or two and returns once it has ended, and a login made right after
    the logout logs in."""
    with Broker() as broker:
        release = threading.Event()
        arrived = hold_first(broker, "/Tavor_webapi/login", release, most=40)
        k = Korvex()
        cut, first = login_on_thread(k, broker)
        try:
            assert arrived.wait(WAIT)
            begun = time.monotonic()
            k.logout()
            cut.join(WAIT)
            assert not cut.is_alive() and time.monotonic() - begun < 2.0
            assert first == [LoginResponse(False, CUT_BY_LOGOUT)]
            assert k.login(broker.url, USERID, PASSWORD, "", "") == LoginResponse(True, "")
        finally:
            release.set()
            k.logout()
            cut.join(WAIT)


def test_a_login_that_a_logout_cut_closes_what_it_started_at_once(workdir):  # noqa: F811
    """A logout on another thread cuts the login while purnell's start waits for the web API,
    and holds its own closes until the login has returned: the login closes the clients it
    started itself, and at once. kelmark's broker never reads nor closes its side, and no limit
    ended a drain of that connection."""
    with TcpPeer(reading=False) as peer, Broker(ports={"kelmark": peer.port}) as broker:
        release, returned = threading.Event(), threading.Event()
        arrived = hold_first(broker, "/WS_GetJson", release)
        k = Korvex()
        close = k.kelmark.close

        def close_once_the_login_returned():
            if threading.current_thread() is logout:
                returned.wait(WAIT)
            close()

        def log_out():
            arrived.wait(WAIT)
            peer.wait_connection()
            eventually(lambda: k.kelmark._linkwell.connected)
            k.logout()

        k.kelmark.close = close_once_the_login_returned
        logout = threading.Thread(target=log_out)
        logout.start()
        try:
            assert k.login(broker.url, USERID, PASSWORD, "", "") == LoginResponse(
                False, CUT_BY_LOGOUT)
            returned.set()
            logout.join(WAIT)
            assert not logout.is_alive() and k.kelmark._enabled is False
            assert k.kelmark._linkwell._drain_end is None, k.kelmark._linkwell._drain_end
        finally:
            returned.set()
            release.set()
            logout.join(WAIT)
            del k.kelmark.close
            k.logout()


# ---- a close from a callback during another thread's start -----------------------------------

CLOSE_DURING_START = LEFT_BEHIND + """
import threading
from korvex.quote.pelquin import Pelquin
from sim.quote import QuoteServer
from helpers import client_settings
from quote_helpers import start

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
with QuoteServer() as server:
    c = Pelquin()
    c._usersettings = client_settings("pelquin", server.port, {})
    start(c, server)
    first = server.connections[0]
    in_callback, closed = threading.Event(), []

    def tick(*args):
        in_callback.set()
        # The start on the main thread retires this connection and waits for this thread.
        server.wait_for(lambda: first not in server.connections, timeout=10)
        c.close()
        closed.append(True)

    c.on_tick_data_trade = tick
    server.push([("21", TRADE)])
    assert in_callback.wait(10)
    try:
        c.start()
        print("start returned")
    except Exception as e:
        print("start raised", repr(e))
    print("closed", closed == [True], c._usersettings is None, c._enabled)
    c.close()
print("left", threads_left())
"""


def test_a_close_from_a_callback_during_another_threads_start(workdir):  # noqa: F811
    """A tick callback closes the client while the main thread's start retires the callback's
    connection (and waits for its thread): the start returns without raising and leaves the
    client closed; neither waits for the other."""
    lines = run_scenario(CLOSE_DURING_START, cwd=workdir)
    assert (lines["start"], lines["closed"], lines["left"]) == ("returned", "True True False", "[]")


# ---- the client's own shutdown of its connection ---------------------------------------------

def test_own_shutdowns_are_never_reported_as_the_peers_close():
    """150 times the client shuts its connection down itself (Linkwell.socket.shutdown()), and
    20 times a send times out: every report says the connection was aborted, none that the
    server closed it."""
    with TcpPeer() as reader, TcpPeer(reading=False) as stalled:
        for peer, rounds, end in ((reader, 150, lambda lw: lw.socket.shutdown()),
                                  (stalled, 20, lambda lw: timed_out_send(lw))):
            errors, connected = Recorder(), Recorder()
            lw = Linkwell("127.0.0.1", peer.port, on_connected=connected, on_error=errors,
                          reconnect_interval=0.02)
            try:
                lw.connect()
                for i in range(rounds):
                    connected.wait(i + 1)
                    eventually(lambda: lw.socket is not None and lw.connected)
                    end(lw)
                    errors.wait(i + 1)
            finally:
                lw.close()
            texts = {str(e) for e in errors.calls}
            assert all(isinstance(e, ConnectionAbortedError) for e in errors.calls), texts


def test_a_probe_due_right_after_a_callback_shut_the_connection_reports_the_abort():
    """The watchdog's probe is due after every frame (its window is the whole interval), and the
    frame's callback shuts the connection down itself: the probe is not written, and the report
    says the connection was aborted."""
    probe = frame(wire.ALIVE, b"probe")
    errors = Recorder()
    with TcpPeer() as peer:
        lw = Linkwell("127.0.0.1", peer.port, probe, {b"0"}, 5.0, 5.0, on_error=errors,
                      on_message=lambda m: lw.socket.shutdown())
        try:
            lw.connect()
            peer.wait_connection().send(frame(b"0", b"tick"))
            error = errors.wait()[0]
        finally:
            lw.close()
    assert isinstance(error, ConnectionAbortedError), repr(error)


def timed_out_send(lw):
    with pytest.raises(TimeoutError):
        lw.socket.sendall(b"x" * (64 << 20))


# The receive loop's wait ends at the peer's close or reset, and the client retires its socket
# before the read that finds the end: the preloaded hold_recv holds that read until then.
HELD_READ = """
import ctypes, os, socket
from korvex.core.linkwell import Linkwell
from sim import wire
from sim.tcp import TcpPeer, frame
from helpers import Recorder

hold = ctypes.CDLL(None)  # the preloaded hold_recv


def descriptor(port):
    # The descriptor of this process's socket bound to the local `port`.
    for name in os.listdir("/proc/self/fd"):
        try:
            with socket.fromfd(int(name), socket.AF_INET, socket.SOCK_STREAM) as s:
                if s.getsockname()[1] == port:
                    return int(name)
        except (OSError, IndexError, TypeError):
            pass
    raise LookupError(port)


for end in ("close", "reset"):
    with TcpPeer() as peer:
        errors, connected = Recorder(), Recorder()
        lw = Linkwell("127.0.0.1", peer.port, on_connected=connected, on_error=errors)
        try:
            lw.connect()
            connected.wait()
            conn = peer.wait_connection()
            hold.hold_recv_arm(descriptor(conn.sock.getpeername()[1]))
            conn.drop(reset=end == "reset")  # wakes the receive loop, whose read then waits
            assert hold.hold_recv_wait(5000), "no read was held"
            lw.socket.shutdown()  # the client's own end, before the read
            hold.hold_recv_release()
            error = errors.wait()[0]
            print(end, type(error).__name__, error)
        finally:
            lw.close()
"""


def test_a_read_after_the_clients_own_shutdown_is_no_peers_close(tmp_path):
    """The read, not the wait before it, finds that the client retired its socket (after the
    peer's close or reset arrived): it reports the client's abort, not the peer's end."""
    shim = native_build([ROOT / "tests/native/hold_recv.cpp"], tmp_path / "hold_recv.so",
                        "-shared", "-fPIC", "-ldl")
    lines = run_scenario(HELD_READ, cwd=tmp_path, preload=shim)
    assert {end: lines[end].split()[0] for end in ("close", "reset")} == {
        "close": "ConnectionAbortedError", "reset": "ConnectionAbortedError"}, lines


# ---- a connection that ended before it was announced -----------------------------------------

class AnnouncedOnceTold(Pelquin):
    """Pelquin whose on_connected, read on a connection's thread, is handed over only once
    `told` is set: the connected handler waits there, after the log-in."""

    def __init__(self, told):
        super().__init__()
        self.told = told

    @property
    def on_connected(self):
        if threading.current_thread() is not threading.main_thread():
            self.told.wait(WAIT)
        return self._on_connected

    @on_connected.setter
    def on_connected(self, fn):
        self._on_connected = fn


def announcements(client, events, told=None):
    """Records the client's on_connected and on_disonnected into `events`, in their order; the
    latter sets `told` too."""
    client.on_connected = Recorder(into=events, tag="connected")
    client.on_disonnected = Recorder(action=told and (lambda: told.set()), into=events,
                                     tag="disconnected")


def test_a_connection_ended_after_its_log_in_is_never_announced(tmp_path, monkeypatch):
    """The broker drops the connection right after its connect frame, while the connected
    handler waits after the log-in until the receive thread has told of the end: on_connected
    never comes for that connection."""
    monkeypatch.chdir(tmp_path)
    told, events = threading.Event(), []
    with TcpPeer() as peer:
        c = AnnouncedOnceTold(told)
        c._usersettings = client_settings("pelquin", peer.port, [])
        c.on_error = Recorder()
        announcements(c, events, told)
        try:
            c.start()
            connection = peer.wait_connection()
            connection.wait_frames(1)
            peer.refuse()
            connection.drop()
            handler = c._linkwell.thread
            handler.join(WAIT)
            assert told.is_set() and not handler.is_alive()
            assert "connected" not in [tag for tag, _ in events], events
        finally:
            c.close()


def test_a_connection_ended_before_its_log_in_is_never_announced(tmp_path, monkeypatch):
    """The broker drops the client's second connection at once, while its connected handler
    waits at its first line until the receive thread has told of that end: on_connected never
    comes for that connection."""
    monkeypatch.chdir(tmp_path)
    events = []
    with TcpPeer() as peer:
        c = Pelquin()
        c._usersettings = client_settings("pelquin", peer.port, [])
        c.on_error = Recorder()
        announcements(c, events)
        try:
            c.start()
            c.on_connected.wait()
            c._linkwell.reconnect_interval = 0.05
            handler = c._linkwell.receive_thread  # tells of the first end, then connects again
            held = HeldLogIn(c)
            peer.wait_connection(1).drop()
            second = peer.wait_connection(2)
            held.wait_held()
            peer.refuse()
            second.drop()
            c.on_disonnected.wait(2)
            held.release()
            handler.join(WAIT)
            assert not handler.is_alive()
            assert [tag for tag, _ in events][:3] == ["connected", "disconnected", "disconnected"]
            assert [tag for tag, _ in events].count("connected") == 1, events
        finally:
            c.close()


# ---- a logout on a worker thread while an order is being written -----------------------------

LOGOUT_DURING_WRITE = LEFT_BEHIND + """
import sys, threading, time
from korvex.korvex import Korvex
from korvex.trade.mondrel import DOrderObject
from trade_helpers import OWN

url, userid, password = sys.argv[1:4]
k = Korvex()
assert k.login(url, userid, password, "", "").ok
protocol = k.kelmark._replylogic
own_send, writing, go_on = protocol.order_send, threading.Event(), threading.Event()

def held_send(request):  # the order is being written: inside its write, held
    writing.set()
    go_on.wait(10)
    return own_send(request)

protocol.order_send = held_send
order = threading.Thread(target=lambda: k.kelmark.order(DOrderObject(
    actno=OWN, productid="TXFA7", bs="B", ordertype="L", price=20000, orderqty=1,
    ordercondition="R", opencloseflag="0")))
order.start()
assert writing.wait(10)
took = []

def logout():
    begun = time.monotonic()
    k.logout()
    took.append(time.monotonic() - begun)

worker = threading.Thread(target=logout, daemon=True)
worker.start()
time.sleep(0.3)  # the logout waits for the write meanwhile
go_on.set()
worker.join(20)
order.join(20)
print("logout", round(took[0], 1) if took else "still waiting")
print("left", threads_left())
"""


def test_a_logout_on_a_worker_thread_waits_for_a_write_no_longer_than_it_runs(workdir):  # noqa: F811,E501
    """A logout on a worker thread while an order is being written returns as soon as the write
    has ended, not at the end of a long wait."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        lines = run_scenario(LOGOUT_DURING_WRITE, whole.url, whole.userid, whole.password,
                             cwd=workdir)
    assert lines["logout"] != "still waiting" and float(lines["logout"]) < 3.0, lines
    assert lines["left"] == "[]"
