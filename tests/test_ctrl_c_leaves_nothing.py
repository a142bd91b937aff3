"""What Ctrl-C leaves in a process: an application stopped at exit ends as the interrupt ends
it, with its threads inside korvex; a start that Ctrl-C interrupted holds no descriptor once
the client is closed."""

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

from ctrl_c_scenarios import ctrl_c_twice_at_exit
from facade_helpers import TCP_CLIENTS, workdir  # noqa: F401
from helpers import Recorder, eventually


@pytest.fixture(scope="module")
def whole():
    with WholeBroker(tick_rate=20) as w:
        yield w


def test_ctrl_c_twice_at_exit_ends_the_process_as_the_interrupt_does(whole, workdir):  # noqa: F811
    """Two threads of the application keep ordering and querying when Ctrl-C ends its script,
    and a second Ctrl-C ends the interpreter's wait for them: the interpreter finalizes with
    those threads and korvex's own inside korvex, and the process ends by SIGINT, three times
    out of three, without an abort ("terminate called without an active exception") or a
    crash."""
    for pause in (0.2, 0.3, 0.4):
        code, last = ctrl_c_twice_at_exit(whole, workdir, pause)
        assert code == -signal.SIGINT, last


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


def all_released():
    gc.collect()
    return eventfds() == before_count[0]


before_count = [0]


@pytest.mark.parametrize("interrupted", [NeverStarted, StartedThenInterrupted])
def test_an_interrupted_start_leaves_no_descriptor_after_logout(whole, workdir, monkeypatch,  # noqa: F811,E501
                                                                 interrupted):
    """Each TCP client's start interrupted by Ctrl-C, before its connection thread runs or once
    it runs: after a logout and a collection, the process holds the event descriptors it held
    after a plain login and logout."""
    k = Korvex()
    assert k.login(whole.url, whole.userid, whole.password, "", "").ok
    k.logout()
    gc.collect()
    before_count[0] = eventfds()
    for name in TCP_CLIENTS:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        with monkeypatch.context() as patched:
            patched.setattr(threading, "Thread", interrupted)
            with pytest.raises(KeyboardInterrupt):
                getattr(k, name).start()
        k.logout()
    eventually(all_released)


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


def held(link):
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == link:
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
        link = Linkwell("127.0.0.1", peer.port, on_error=errors, reconnect_interval=0.05)
        try:
            with pytest.MonkeyPatch.context() as patched:
                patched.setattr(threading, "Thread", ReceiveUnstartable)
                link.connect()
                errors.wait(2)  # the failed start, then the refused attempt that replaced it
            assert first[0] is not None
            eventually(lambda: not held(first[0]))
            assert link.receive_thread is not None and not link.receive_thread.is_alive()
        finally:
            link.close()
