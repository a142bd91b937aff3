"""What Ctrl-C leaves in a process: an application stopped at exit ends as the interrupt ends
it, with its threads inside korvex; a start that Ctrl-C interrupted holds no descriptor once
the client is closed."""

import concurrent.futures
import gc
import os
import signal
import socket
import threading

import pytest

from korvex.core.linkwell import Linkwell
from korvex.korvex import Korvex
from sim.tcp import TcpPeer
from sim.whole import WholeBroker

from ctrl_c_scenarios import CRASH_WORDS, ROWS, Lines, ctrl_c_twice_at_exit
from facade_helpers import TCP_CLIENTS, workdir  # noqa: F401
from helpers import Recorder, eventually, native_build
from scenario_helpers import ROOT, scenario_process


@pytest.fixture(scope="module")
def whole():
    with WholeBroker(tick_rate=20) as w:
        yield w


@pytest.mark.parametrize("daemon", [False, True], ids=["ordinary", "daemon"])
def test_ctrl_c_twice_at_exit_ends_the_process_as_the_interrupt_does(whole, workdir, daemon):  # noqa: F811,E501
    """The application's threads keep working inside korvex (each row of the scenario's work:
    orders and amendments on both trading clients, queries and subscriptions of the three
    quote clients, account and catalogue queries, a connection thread sleeping inside a tick
    callback, on_error called on both kinds of thread) and hand the interpreter lock on every
    10 us, when Ctrl-C ends the script and a second Ctrl-C ends the interpreter's wait for the
    threads: the interpreter finalizes with threads inside korvex, and the process ends by
    SIGINT, without an abort or a crash. The rows run side by side, three at a time."""
    def run(row):
        return row, ctrl_c_twice_at_exit(whole, workdir, row, daemon, switch=1e-5)

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        ended = dict(pool.map(run, ROWS))
    assert ended == {row: (-signal.SIGINT, ended[row][1]) for row in ROWS}
    assert not [last for _, last in ended.values() if any(w in last for w in CRASH_WORDS)]


def held_exit(tmp_path):
    """The preloaded library tests/native/held_exit.cpp, built into `tmp_path`."""
    return native_build([ROOT / "tests/native/held_exit.cpp"], tmp_path / "held_exit.so",
                        "-shared", "-fPIC", "-ldl")


def test_threads_running_on_after_the_interpreter_finalized_end_with_the_process(
        whole, workdir, tmp_path):  # noqa: F811
    """The process lives on for a while once the interpreter has finalized (a preloaded library
    holds the SIGINT it then ends itself with): ticks keep coming, and the connection thread
    takes the interpreter lock for each, and the application's daemon threads work on inside
    korvex. Each row still ends by SIGINT, without a crash."""
    shim = held_exit(tmp_path)

    def run(row):
        return row, ctrl_c_twice_at_exit(whole, workdir, row, daemon=True, preload=shim)

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        ended = dict(pool.map(run, ROWS))
    assert ended == {row: (-signal.SIGINT, ended[row][1]) for row in ROWS}


SUBSCRIBED = """
import signal, sys, time
from korvex.korvex import Korvex

signal.signal(signal.SIGINT, signal.default_int_handler)
k = Korvex()
assert k.login(*sys.argv[1:4], "", "").ok
k.pelquin.on_tick_data_trade = lambda record: None
k.pelquin.subscribe_trade_bid_offer("TXFA7")
try:
    print("ready", flush=True)
    time.sleep(60)
finally:
    print("exiting", flush=True)
"""


def test_a_tick_that_comes_once_the_interpreter_has_finalized(workdir, tmp_path):  # noqa: F811
    """Ctrl-C twice at exit, and a tick comes only once the interpreter has finalized (the
    connection thread was idle while it finalized): the thread that reads it takes the
    interpreter lock for its callback there, and the process ends by SIGINT."""
    with WholeBroker(tick_rate=0, heartbeats=False) as quiet:
        child = scenario_process(SUBSCRIBED, quiet.url, quiet.userid, quiet.password,
                                 cwd=workdir, preload=held_exit(tmp_path))
        try:
            lines = Lines(child)
            lines.wait_for("ready")
            child.send_signal(signal.SIGINT)
            lines.wait_for("exiting")
            # Into the interpreter's wait for the connection threads, again until it finalizes.
            for _ in range(5):
                child.send_signal(signal.SIGINT)
                try:
                    lines.wait_for("finalized", timeout=1)
                    break
                except AssertionError:
                    pass
            quiet.ticks.round()
            assert child.wait(10) == -signal.SIGINT, child.stderr.read()
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()


def eventfds():
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += "eventfd" in os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            pass  # closed meanwhile (the listing's own descriptor)
    return count


class NeverStarted(threading.Thread):
    """As Ctrl-C lands just before Thread.start() of a connection thread: it is raised there,
    and the thread never runs."""

    def start(self):
        if self.name.startswith("linkwell-"):
            raise KeyboardInterrupt
        super().start()


class StartedThenInterrupted(threading.Thread):
    """As Ctrl-C lands in Thread.start() once a connection thread runs."""

    def start(self):
        super().start()
        if self.name.startswith("linkwell-"):
            raise KeyboardInterrupt


@pytest.fixture
def no_collector():
    """The automatic garbage collector off: what is let go must be freed without it."""
    gc.collect()
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


@pytest.mark.parametrize("interrupted", [NeverStarted, StartedThenInterrupted])
def test_an_interrupted_start_leaves_no_descriptor_after_logout(whole, workdir, monkeypatch,  # noqa: F811,E501
                                                                 no_collector, interrupted):
    """Each TCP client's start interrupted by Ctrl-C, before its connection thread runs or once
    it runs: after a logout, and once the next login has replaced its connection, the process
    holds the event descriptors it held after a plain login and logout, with no collection."""
    k = Korvex()
    assert k.login(whole.url, whole.userid, whole.password, "", "").ok
    k.logout()
    before = eventfds()
    for name in TCP_CLIENTS:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        with monkeypatch.context() as patched:
            patched.setattr(threading, "Thread", interrupted)
            with pytest.raises(KeyboardInterrupt):
                getattr(k, name).start()
        k.logout()
    assert k.login(whole.url, whole.userid, whole.password, "", "").ok
    k.logout()
    eventually(lambda: eventfds() == before)


@pytest.mark.parametrize("interrupted", [None, NeverStarted, StartedThenInterrupted])
def test_the_connection_threads_release_runs_no_python_code(whole, workdir, monkeypatch,  # noqa: F811,E501
                                                             interrupted):
    """threading keeps every thread object it made in a weak set whose callback runs when the
    object is freed, and the interpreter drops what that callback raises: a Ctrl-C landing there
    would be lost, wherever the object goes (a collection inside another call, the release of
    the session holding it). No connection thread of korvex's is in that set, also one whose
    start Ctrl-C interrupted, so its release runs no Python code."""
    k = Korvex()
    assert k.login(whole.url, whole.userid, whole.password, "", "").ok
    try:
        if interrupted:
            with monkeypatch.context() as patched:
                patched.setattr(threading, "Thread", interrupted)
                with pytest.raises(KeyboardInterrupt):
                    k.pelquin.start()
        made = [t for t in threading.enumerate() if t.name.startswith("linkwell-")]
        assert made
        assert not [t for t in threading._dangling if t.name.startswith("linkwell-")]
    finally:
        k.logout()


def socket_to(port):
    """What /proc names the descriptor of this process's socket connected to `port` by, or
    None."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            with socket.socket(fileno=os.dup(int(fd))) as s:
                peer = s.getpeername()
            if isinstance(peer, tuple) and peer[1] == port:
                return os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            pass  # no socket, none connected, or closed meanwhile
    return None


def held(target):
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == target:
                return True
        except OSError:
            pass
    return False


def test_a_connection_whose_receive_thread_never_started_is_let_go():
    """The receive thread of a new connection cannot be started (and the broker refuses every
    connect from then on): the session fails that connection and tries again, and once its next
    attempt has replaced the connection, no descriptor of it is held, although the thread object
    that never ran is still the session's."""
    with TcpPeer() as peer:
        first = []

        class ReceiveUnstartable(threading.Thread):
            def start(self):
                if self.name != "linkwell-receive":
                    return super().start()
                first.append(socket_to(peer.port))
                peer.refuse()
                raise RuntimeError("can't start new thread")

        errors = Recorder()
        lw = Linkwell("127.0.0.1", peer.port, on_error=errors, reconnect_interval=0.05)
        try:
            with pytest.MonkeyPatch.context() as patched:
                patched.setattr(threading, "Thread", ReceiveUnstartable)
                lw.connect()
                errors.wait(2)  # the failed start, then the refused attempt that replaced it
            assert first[0] is not None
            eventually(lambda: not held(first[0]))
            assert lw.receive_thread is not None and not lw.receive_thread.is_alive()
        finally:
            lw.close()
