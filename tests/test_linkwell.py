"""Linkwell, the TCP session: against the scriptable peer of sim/tcp.py on 127.0.0.1."""
import ctypes
import socket
import subprocess
import sys
import threading
import time

import pytest

from korvex.core.linkwell import Linkwell
from sim import wire
from sim.tcp import TcpPeer, closed_port, frame

from helpers import WAIT

FAST = 0.2  # reconnect_interval of most tests: connect wait, retry pause, probe window


class Recorder:
    """The five callbacks of a session, recording (name, argument) in arrival order."""

    def __init__(self):
        self.events = []
        self.cond = threading.Condition()

    def callbacks(self):
        return {name: (lambda arg, n=name: self.add(n, arg))
                for name in ("on_connected", "on_disonnected", "on_alive", "on_message", "on_error")}

    def add(self, name, arg):
        with self.cond:
            self.events.append((name, arg))
            self.cond.notify_all()

    def of(self, name):
        with self.cond:
            return [a for n, a in self.events if n == name]

    def wait(self, name, count=1, timeout=5.0):
        """The first `count` arguments given to `name`, once they are here."""
        with self.cond:
            ok = self.cond.wait_for(lambda: len(self.of(name)) >= count, timeout)
        assert ok, "waited for %d %s, have %r" % (count, name, self.events)
        return self.of(name)[:count]


class Recorded(Linkwell):
    """A session that carries its Recorder as `rec`."""


@pytest.fixture
def peer():
    with TcpPeer() as p:
        yield p


@pytest.fixture
def session():
    """Makes sessions with recording callbacks and short timers; closes them all afterwards."""
    made = []

    def make(port, handshakebuffer=None, accepthead=frozenset({b"0"}), **attrs):
        rec = Recorder()
        lw = Recorded("127.0.0.1", port, handshakebuffer, accepthead, **rec.callbacks())
        lw.reconnect_interval = FAST
        for name, value in attrs.items():
            setattr(lw, name, value)
        made.append(lw)
        lw.rec = rec
        return lw

    yield make
    for lw in made:
        lw.close()


def connected(make, peer, **kw):
    lw = make(peer.port, **kw)
    lw.connect()
    lw.rec.wait("on_connected")
    return lw, peer.wait_connection()


def test_constructor_defaults_and_order():
    lw = Linkwell("example.invalid", 7000)
    assert (lw.host, lw.port, lw.handshakebuffer, set(lw.accepthead)) == ("example.invalid", 7000, None, set())
    assert (lw.alive_interval, lw.reconnect_interval) == (30, 5)
    assert (lw.socket, lw.thread, lw.receive_thread) == (None, None, None)
    assert (lw.alive, lw.connected, lw.enabled, lw.stop_event.is_set()) == (True, False, True, False)
    assert all(getattr(lw, n) is None for n in
               ("on_connected", "on_disonnected", "on_alive", "on_message", "on_error"))
    cb = [lambda a, i=i: i for i in range(5)]
    lw = Linkwell("h", 1, b"hb", {b"0"}, 10, 2, *cb)
    assert (lw.handshakebuffer, lw.accepthead, lw.alive_interval, lw.reconnect_interval) == (b"hb", {b"0"}, 10, 2)
    assert [lw.on_connected, lw.on_disonnected, lw.on_alive, lw.on_message, lw.on_error] == cb
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'port'"):
        Linkwell("h")
    with pytest.raises(TypeError, match="unexpected keyword argument 'on_disconnected'"):
        Linkwell("h", 1, on_disconnected=print)
    assert Linkwell.close.__doc__.startswith("關閉連線 ")
    assert Linkwell._connect.__doc__.startswith("建立連線 ")
    assert Linkwell._excetion_for_error.__doc__.startswith("錯誤重連處理 ")
    assert Linkwell._callback.__doc__ == "引發註冊事件\nArg:\ncallback 引發function\n*args 參數"
    lw.close()  # before connect(): returns at once
    assert (lw.enabled, lw.stop_event.is_set(), lw.connected) == (False, True, False)


def test_module_passes_on_framing_names():
    import korvex.core.linkwell as m
    ns = {}
    exec("from korvex.core.linkwell import *", ns)
    for name in ("Linkwell", "Raw", "ServiceSpec", "QuoteSpec", "TessalySpec", "Server", "Common",
                 "time", "socket", "select", "threading", "Any", "Callable", "Optional", "struct"):
        assert name in ns, name
    assert m.socket is socket


def test_frames_cut_across_reads_and_merged_in_one_read(session, peer):
    lw, conn = connected(session, peer, accepthead={b"0", b"A"})
    big = frame(b"A", bytes(range(256)) * 4)           # 1 KiB body: both length bytes matter
    # Without a heartbeat frame the session does not know its channel, nor so its end byte.
    odd_end = frame(b"0", b"end byte not checked", end=b"?")
    first = frame(b"0", b"one")
    conn.send(first, frame(b"Z", b"dropped"), big, odd_end)
    split = frame(b"0", b"split over four writes")
    # cut inside the header, at 50, in the body, and before the end byte, which arrives alone
    conn.send_split(split, 20, 50, 60, len(split) - 1)
    got = lw.rec.wait("on_message", 4)
    assert got == [first, big, odd_end, split]
    assert all(type(m) is bytes for m in got)


def test_a_frame_without_its_end_byte_drops_the_connection_at_once(session, peer):
    # The heartbeat frame names the channel, and so the end byte (0x0A here). A frame whose
    # length field says more than follows seems to end on the next frame's first byte: that is
    # reported once, saying what was found where, and the connection goes without waiting for
    # the pause; the frame before it is delivered, nothing after it.
    lw, conn = connected(session, peer, handshakebuffer=frame(wire.ALIVE), reconnect_interval=30)
    first, false = frame(b"0", b"first"), frame(b"0", b"x" * 10)
    false = false[:48] + wire.length_bytes(11) + false[50:]
    conn.send(first, false, frame(b"0", b"lost"))
    conn.wait_closed()
    err = lw.rec.wait("on_error")[0]
    assert type(err) is OSError and err.args == (
        "frames out of step: byte 117 is 0x30, not the end byte 0x0a of the frame of code 0x30"
        " at byte 56 (body length 11)",)
    assert lw.rec.wait("on_disonnected") == ["disonnected"]
    assert [m[50:-1] for m in lw.rec.of("on_message")] == [b"first"]
    assert len(lw.rec.of("on_error")) == 1 and not lw.connected


@pytest.mark.parametrize("accepthead, delivered", [
    (frozenset(), []),
    ({b"0"}, [b"0"]),
    ([b"0", b"A", 0x41], [b"0", b"A"]),
    (b"0A", [b"0", b"A"]),
])
def test_only_accepted_heads_are_delivered(session, peer, accepthead, delivered):
    lw, conn = connected(session, peer, accepthead=accepthead)
    conn.send(frame(b"Z"), frame(b"0"), frame(b"A"), frame(b"B"), frame(wire.ALIVE))
    lw.rec.wait("on_alive")  # the heartbeat comes last: everything before it was dispatched
    assert [m[:1] for m in lw.rec.of("on_message")] == delivered


def test_heartbeats_of_both_families_go_to_on_alive_only(session, peer):
    lw, conn = connected(session, peer, accepthead={b"\x13", b"\xa3", b"0"})
    conn.send(frame(wire.ALIVE), frame(wire.STOCK_ALIVE, end=wire.STOCK_END), frame(b"0"))
    lw.rec.wait("on_message")
    assert lw.rec.of("on_alive") == ["recv alive", "recv alive"]
    assert [m[:1] for m in lw.rec.of("on_message")] == [b"0"]


def test_unset_callbacks_consume_frames(session, peer):
    lw, conn = connected(session, peer)
    lw.on_alive = None
    conn.send(frame(wire.ALIVE), frame(b"0", b"after"))
    assert [m[50:-1] for m in lw.rec.wait("on_message")] == [b"after"]
    lw.on_message, lw.on_alive = None, lw.rec.callbacks()["on_alive"]
    conn.send(frame(b"0"), frame(wire.ALIVE))
    lw.rec.wait("on_alive")
    assert len(lw.rec.of("on_message")) == 1


def test_callback_errors_go_to_on_error_and_the_session_goes_on(session, peer):
    lw, conn = connected(session, peer)
    boom = ValueError("bad frame")
    seen = []

    def on_message(m):
        seen.append(m)
        if len(seen) == 1:
            raise boom

    lw.on_message = on_message
    lw.on_alive = lambda _: 1 / 0
    conn.send(frame(b"0", b"1"), frame(wire.ALIVE), frame(b"0", b"2"))
    errors = lw.rec.wait("on_error", 2)
    assert errors[0] is boom and isinstance(errors[1], ZeroDivisionError)
    assert [m[50:-1] for m in seen] == [b"1", b"2"]
    assert lw.connected and lw.rec.of("on_disonnected") == []


def test_callback_helper_raises_only_what_on_error_raises():
    lw = Linkwell("h", 1)
    got = []
    lw._callback(got.append, "x")
    lw._callback(None, "ignored")
    lw._callback(lambda: 1 / 0)  # no on_error: the error goes no further
    lw.on_error = got.append
    lw._callback(lambda a, b: 1 / 0, 1, 2)
    assert got[0] == "x" and isinstance(got[1], ZeroDivisionError)
    lw.on_error = lambda e: [][1]
    with pytest.raises(IndexError):
        lw._callback(lambda: 1 / 0)


def test_error_raised_by_on_error_while_dispatching_ends_the_connection(session, peer):
    lw, conn = connected(session, peer)
    calls = []

    def on_error(e):
        calls.append(e)
        if len(calls) == 1:
            raise RuntimeError("handler failed")

    lw.on_error = on_error
    lw.on_message = lambda m: 1 / 0
    conn.send(frame(b"0"))
    lw.rec.wait("on_disonnected")
    assert isinstance(calls[0], ZeroDivisionError) and str(calls[1]) == "handler failed"
    peer.wait_connection(2)
    lw.rec.wait("on_connected", 2)


@pytest.mark.parametrize("how", ["on_connected fails", "owner reports a failure"])
def test_a_failed_connection_is_no_longer_read(session, peer, how):
    # The connection counts as failed (on_connected and then on_error raise, or the owner
    # reports a failure). Until the next attempt, what arrives on it is not delivered and its
    # loss is not reported a second time.
    lw = session(peer.port, reconnect_interval=1.0)
    state = {"connects": 0, "errors": 0}

    def on_connected(arg):
        state["connects"] += 1
        lw.rec.add("on_connected", arg)
        if state["connects"] == 1 and how == "on_connected fails":
            raise ValueError("setup failed")

    def on_error(e):
        state["errors"] += 1
        lw.rec.add("on_error", e)
        if state["errors"] == 1 and how == "on_connected fails":
            raise RuntimeError("handler failed")

    lw.on_connected, lw.on_error = on_connected, on_error
    lw.connect()
    if how == "owner reports a failure":
        lw.rec.wait("on_connected")
        threading.Thread(target=lw._excetion_for_error, args=(RuntimeError("owner"),)).start()
    lw.rec.wait("on_disonnected")
    first = peer.wait_connection()
    first.send(frame(b"0", b"late"))
    first.drop()
    peer.wait_connection(2)
    lw.rec.wait("on_connected", 2)
    assert lw.rec.of("on_message") == [] and lw.rec.of("on_disonnected") == ["disonnected"]
    expected = [ValueError, RuntimeError] if how == "on_connected fails" else [RuntimeError]
    assert [type(e) for e in lw.rec.of("on_error")] == expected


def test_error_of_on_error_while_reporting_a_failure_is_unraisable(session, peer, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    lw, conn = connected(session, peer)
    lw.on_error = lambda e: 1 / 0
    conn.drop()
    lw.rec.wait("on_disonnected")
    lw.rec.wait("on_connected", 2)  # the failure was handled all the same
    assert any(isinstance(u.exc_value, ZeroDivisionError) for u in unraisable)


def test_probe_then_expiry_then_reconnect(session, peer):
    probe = frame(wire.ALIVE, b"probe")
    lw = session(peer.port, handshakebuffer=probe, alive_interval=1.0, reconnect_interval=0.6)
    start = time.monotonic()  # the silence is counted from the start of the receive loop, later
    lw.connect()
    conn = peer.wait_connection()
    assert conn.wait_frames(1) == [probe]
    assert time.monotonic() - start > 0.4 and not lw.alive
    err = lw.rec.wait("on_error")[0]
    assert type(err) is OSError and err.args == ("expired heartbeat'",)
    assert time.monotonic() - start > 1.0
    assert lw.rec.wait("on_disonnected") == ["disonnected"]
    assert peer.wait_connection(2) and lw.rec.wait("on_connected", 2)
    assert len(conn.frames) == 1  # once per silence


def test_bytes_after_the_probe_keep_the_link(session, peer):
    peer.on_frame = lambda f: frame(b"Z") if f[:1] == wire.ALIVE else None  # any byte counts
    # A probe after 0.3 s of silence; the connection expires unless the answer comes within 1.7 s,
    # time enough for the peer's thread on a busy machine.
    lw, conn = connected(session, peer, handshakebuffer=frame(wire.ALIVE), alive_interval=2.0,
                         reconnect_interval=1.7)
    conn.wait_frames(4, timeout=10)  # a probe in each of four silences, each answered
    assert lw.rec.of("on_error") == [] and lw.connected


@pytest.mark.parametrize("name, value", [("alive_interval", 0.5), ("reconnect_interval", 3600)])
def test_a_changed_interval_takes_effect_at_once_on_an_idle_link(session, peer, name, value):
    # Probe due in an hour; the change brings it within half a second (the loop sleeps until
    # its next deadline, and a setting wakes it).
    probe = frame(wire.ALIVE, b"probe")
    lw, conn = connected(session, peer, handshakebuffer=probe, alive_interval=3600)
    setattr(lw, name, value)
    assert conn.wait_frames(1, timeout=5) == [probe]


def _sleeps(thread):
    """How often `thread` went to sleep by its own call (a poll, a lock, a wait): its voluntary
    context switches. The involuntary ones count the time slices the scheduler took from it,
    which a busy machine multiplies."""
    with open("/proc/self/task/%d/status" % thread.native_id) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt"))


def _settled(thread, still=0.2):
    """`_sleeps(thread)` once the thread has not gone to sleep again for `still` seconds: a
    thread still on its way into a long sleep (starting, taking the interpreter lock) is there.
    A thread that wakes by itself more often than that never settles."""
    deadline = time.monotonic() + WAIT
    last = _sleeps(thread)
    while time.monotonic() < deadline:
        time.sleep(still)
        count = _sleeps(thread)
        if count == last:
            return count
        last = count
    pytest.fail("the thread went to sleep again within every %s s" % still)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_an_idle_link_sleeps_until_its_next_deadline(session, peer):
    lw, _ = connected(session, peer, handshakebuffer=frame(wire.ALIVE))
    thread = lw.receive_thread
    before = _settled(thread)
    time.sleep(1.0)  # nothing arrives and the probe is 29 s away: the receive thread stays asleep
    # At most the one sleep it may still have been on its way to: a loop that woke by a
    # deadline of its own would go back to sleep each time.
    assert _sleeps(thread) - before <= 1 and lw.rec.of("on_error") == []


def test_no_probe_frame_still_expires(session, peer):
    lw, conn = connected(session, peer, alive_interval=0.4)
    err = lw.rec.wait("on_error")[0]
    assert err.args == ("expired heartbeat'",) and conn.frames == []


def test_missed_probe_window_probes_at_once_then_expires(session, peer):
    probe = frame(wire.ALIVE, b"late")
    lw, conn = connected(session, peer, handshakebuffer=probe, alive_interval=0.5)
    lw.on_message = lambda m: time.sleep(0.8)  # holds the loop past the whole window
    conn.send(frame(b"0"))
    assert conn.wait_frames(1) == [probe]
    assert lw.rec.wait("on_error")[0].args == ("expired heartbeat'",)


def test_refused_then_listening_connects(session):
    port = closed_port()
    lw = session(port)
    lw.connect()
    errors = lw.rec.wait("on_error", 2)
    assert all(type(e) is OSError and e.args == ("connect time out",) for e in errors)
    assert lw.rec.of("on_disonnected")[:2] == ["disonnected"] * 2 and not lw.connected
    with TcpPeer(port=port) as p:
        p.wait_connection()
        lw.rec.wait("on_connected")
        assert lw.connected


@pytest.mark.parametrize("reset", [False, True])
def test_dropped_peer_is_found_at_once_and_reconnected(session, peer, reset):
    lw, conn = connected(session, peer, alive_interval=30)
    conn.send(frame(b"0", b"x" * 40)[:70])  # an incomplete frame, lost with the connection
    time.sleep(0.05)
    conn.drop(reset=reset)
    err = lw.rec.wait("on_error")[0]
    assert isinstance(err, ConnectionError)
    assert lw.rec.wait("on_disonnected") == ["disonnected"]
    second = peer.wait_connection(2)
    lw.rec.wait("on_connected", 2)
    second.send(frame(b"0", b"new"))
    assert [m[50:-1] for m in lw.rec.wait("on_message")] == [b"new"]


def test_a_connect_refused_at_once_is_a_failed_attempt(session):
    lw = session(80)
    lw.host = "255.255.255.255"  # TCP to the broadcast address: refused before any handshake
    lw.connect()
    errors = lw.rec.wait("on_error", 2)
    assert all(type(e) is OSError and e.args == ("connect time out",) for e in errors)
    assert lw.rec.of("on_connected") == [] and not lw.connected


@pytest.mark.parametrize("host, port, error", [
    (None, 1, TypeError),
    ("127.0.0.1\0", 1, ValueError),
    ("127.0.0.1", "80", TypeError),
    ("127.0.0.1", 70000, OverflowError),
])
def test_bad_addresses_are_reported_and_retried(session, host, port, error):
    lw = session(1)
    lw.host, lw.port = host, port
    assert (lw.host, lw.port) == (host, port)  # kept as given
    lw.connect()
    assert all(type(e) is error for e in lw.rec.wait("on_error", 2))
    assert lw.rec.of("on_disonnected")[:2] == ["disonnected"] * 2


def test_close_during_an_outage_interrupts_the_pause(session):
    lw = session(closed_port(), reconnect_interval=30)
    lw.connect()
    lw.rec.wait("on_disonnected")
    start = time.monotonic()
    lw.close()
    assert time.monotonic() - start < 10  # not the 30 s pause
    n = len(lw.rec.events)
    assert not lw.thread.is_alive() and lw.enabled is False
    lw.connect()  # a closed session starts nothing
    time.sleep(0.3)
    assert len(lw.rec.events) == n


def test_close_wins_and_keeps_connected(session, peer):
    lw, conn = connected(session, peer)
    lw.close()
    conn.wait_closed()
    n = len(lw.rec.events)
    lw.connect()  # a closed session starts nothing
    time.sleep(3 * FAST)
    assert len(lw.rec.events) == n and lw.connected  # no callback; connected as it was
    assert len(peer.connections) == 1
    assert not lw.receive_thread.is_alive() and lw.stop_event.is_set()
    with pytest.raises(OSError):
        lw.socket.sendall(frame(b"0"))


def test_a_connection_that_connect_replaces_ends_without_a_callback(session, peer):
    """_connect() on a live session makes a new connection and retires the one in use: the
    retired connection's receive loop ends without telling on_error or on_disonnected, however
    soon it sees its socket end (ten sessions, one replacement each)."""
    for _ in range(10):
        lw, _ = connected(session, peer)
        old_loop = lw.receive_thread
        lw._connect()
        lw.rec.wait("on_connected", 2)
        old_loop.join(WAIT)
        assert not old_loop.is_alive()
        assert (lw.rec.of("on_error"), lw.rec.of("on_disonnected")) == ([], [])


def test_close_from_inside_a_callback_does_not_hang(session, peer):
    lw, conn = connected(session, peer)
    closed = threading.Event()
    lw.on_message = lambda m: (lw.close(), closed.set())
    conn.send(frame(b"0"))
    assert closed.wait(5)
    lw.receive_thread.join(5)
    assert not lw.receive_thread.is_alive()


def test_sends_from_many_threads_never_interleave(session, peer):
    lw, conn = connected(session, peer)
    frames = [frame(b"0", bytes([65 + t]) * (1 + 997 * t + i)) for t in range(4) for i in range(100)]

    def send(t):
        for f in frames[t * 100:(t + 1) * 100]:
            lw.socket.sendall(f)

    threads = [threading.Thread(target=send, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    got = conn.wait_frames(400, timeout=10)
    assert sorted(got) == sorted(frames)


def test_a_send_that_cannot_finish_raises_and_reconnects(session):
    with TcpPeer(reading=False) as p:
        lw = session(p.port)
        lw.connect()
        lw.rec.wait("on_connected")
        # The send gives up reconnect_interval after it began: long enough for the interpreter
        # to get its turn beside it on a busy machine.
        lw.reconnect_interval = 1.0
        sending, ended = threading.Event(), []

        def send():
            sending.set()
            with pytest.raises(TimeoutError):
                lw.socket.sendall(b"0" * (64 << 20))
            ended.append(time.monotonic())

        sender = threading.Thread(target=send)
        sender.start()
        assert sending.wait(WAIT)
        time.sleep(FAST / 4)
        woke = time.monotonic()  # the interpreter runs while the send waits for the socket
        lw.reconnect_interval = FAST  # the pause before the next connect
        sender.join(WAIT)
        assert ended and woke < ended[0]
        lw.rec.wait("on_disonnected")
        p.wait_connection(2)
        lw.rec.wait("on_connected", 2)


def test_connect_on_a_live_session_retires_the_old_connection(session, peer):
    lw, first = connected(session, peer)
    lw.connect()
    second = peer.wait_connection(2)
    lw.rec.wait("on_connected", 2)
    first.wait_closed()
    second.send(frame(b"0", b"new"))
    assert [m[50:-1] for m in lw.rec.wait("on_message")] == [b"new"]
    assert lw.rec.of("on_error") == [] and lw.rec.of("on_disonnected") == []
    assert len(peer.connections) == 2


def test_threads_are_ordinary_interpreter_threads(session, peer):
    lw, _ = connected(session, peer)
    for t in (lw.thread, lw.receive_thread):
        assert isinstance(t, threading.Thread) and not t.daemon
    assert lw.receive_thread.is_alive()


def test_native_frame_sink_takes_accepted_frames_instead_of_on_message(session, peer):
    class View(ctypes.Structure):
        _fields_ = [("data", ctypes.POINTER(ctypes.c_ubyte)), ("size", ctypes.c_size_t)]

    deliver_t = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(View), ctypes.c_size_t)

    class Sink(ctypes.Structure):
        _fields_ = [("context", ctypes.c_void_p), ("deliver", deliver_t)]

    got = []

    def deliver(_context, views, count):
        got.extend(ctypes.string_at(views[i].data, views[i].size) for i in range(count))
        return -1 if got[-1][50:-1] == b"fail" else 0  # (a ctypes callback cannot leave an error set)

    name = ctypes.create_string_buffer(b"korvex.core.linkwell.FrameSink")
    sink = Sink(None, deliver_t(deliver))
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype, new_capsule.argtypes = ctypes.py_object, [ctypes.c_void_p] * 3
    lw, conn = connected(session, peer)
    lw._set_frame_sink(new_capsule(ctypes.addressof(sink), ctypes.addressof(name), None))
    sent = [frame(b"0", b"1"), frame(b"0", b"2"), frame(b"Z"), frame(b"0", b"3")]
    conn.send(sent[0], sent[1], frame(wire.ALIVE), sent[2], sent[3], frame(b"0", b"fail"))
    err = lw.rec.wait("on_error")[0]
    assert isinstance(err, SystemError) and str(err) == "frame sink failed without an error"
    assert got[:3] == [sent[0], sent[1], sent[3]] and lw.rec.of("on_alive") == ["recv alive"]
    assert lw.rec.of("on_message") == [] and lw.connected
    lw._set_frame_sink(None)
    conn.send(frame(b"0", b"back"))
    assert lw.rec.wait("on_message")[0][50:-1] == b"back"


EXIT_SCRIPT = """
import sys, threading
sys.path[:0] = {paths!r}
from sim.tcp import TcpPeer
from korvex.core.linkwell import Linkwell
peer = TcpPeer()
up = threading.Event()
lw = Linkwell("127.0.0.1", peer.port, on_connected=lambda m: (print(m, flush=True), up.set()))
lw.connect()
up.wait(10)
peer.wait_connection()  # the peer's own threads started before the main thread ends
{finish}
print("main done", flush=True)
"""


@pytest.mark.parametrize("finish, stays", [("lw.close()", False), ("", True)])
def test_process_exit(finish, stays):
    paths = [p for p in sys.path if p]
    proc = subprocess.Popen([sys.executable, "-c", EXIT_SCRIPT.format(paths=paths, finish=finish)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "recv connected"
        assert proc.stdout.readline().strip() == "main done"
        if stays:
            with pytest.raises(subprocess.TimeoutExpired):
                proc.wait(1.0)  # an open session keeps the process alive
            proc.terminate()
            proc.wait(5)
            assert proc.stderr.read() == ""  # nothing crashed on the way
        else:
            assert proc.wait(10) == 0
            assert proc.stderr.read() == ""
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
