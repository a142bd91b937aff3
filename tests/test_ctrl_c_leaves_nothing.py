"""What Ctrl-C leaves in a process: an application stopped at exit ends as the interrupt ends
it, with its threads inside korvex; a start that Ctrl-C interrupted holds no descriptor once
the client is closed."""

import gc
import os
import signal
import threading

import pytest

from korvex.korvex import Korvex
from sim.whole import WholeBroker

from ctrl_c_scenarios import ctrl_c_twice_at_exit
from facade_helpers import TCP_CLIENTS, workdir  # noqa: F401
from helpers import eventually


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
