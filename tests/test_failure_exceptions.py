"""What the application gets when a connection fails, one way of failing a row: the exception a
send raises, or the one `on_error` receives, with the type, errno and text the interpreter's
own socket would give for that failure. Through Linkwell, as the clients use it, against the
scriptable peer of sim/tcp.py on 127.0.0.1."""
import errno
import os
import socket

import pytest

from korvex.core.linkwell import Linkwell
from sim.tcp import TcpPeer, closed_port, frame

from helpers import WAIT, Recorder, WaitingSend

FAST = 0.2
# A name under the reserved ".invalid" domain that also holds blanks, which the resolver
# refuses by itself, without asking a name server.
UNRESOLVABLE = "no such host.invalid"


class Session(Linkwell):
    """A session that keeps the recorders of its connection and its failures."""


@pytest.fixture
def make():
    """Makes sessions that record on_connected and on_error; closes them all afterwards."""
    made = []

    def make_session(port, host="127.0.0.1"):
        connected, errors = Recorder(), Recorder()
        lw = Session(host, port, None, frozenset({b"0"}), on_connected=connected,
                     on_error=errors)
        lw.connected_calls, lw.errors = connected, errors
        lw.reconnect_interval = FAST
        made.append(lw)
        return lw

    yield make_session
    for lw in made:
        lw.close()


def connected(make, peer):
    lw = make(peer.port)
    lw.connect()
    lw.connected_calls.wait()
    return lw


def described(error):
    """(type, errno, text) of an exception."""
    return type(error), error.errno, str(error)


def system_error(code):
    """What the interpreter raises for the OS error `code`: OSError(code, its text), made into
    the subclass that the code names."""
    return described(OSError(code, os.strerror(code)))


def first_report(lw):
    return lw.errors.wait()[0]


# Each way of failing: the exception the failing call raised, or else the first one on_error
# received.

def refused(make):
    lw = make(closed_port())
    lw.connect()
    return first_report(lw)


def closed_by_peer(make):
    with TcpPeer() as peer:
        lw = connected(make, peer)
        peer.wait_connection().drop()
        return first_report(lw)


def send_after_close(make):
    with TcpPeer() as peer:
        lw = connected(make, peer)
        lw.close()
        with pytest.raises(OSError) as raised:
            lw.socket.sendall(frame(b"0"))
        return raised.value


def send_ended_by_close(make):
    with TcpPeer(reading=False) as peer:
        lw = connected(make, peer)
        lw.reconnect_interval = 30  # the send waits until the close
        send = WaitingSend(lw)
        lw.close()
        return send.ended()


def aborted_mid_send(make):
    """The connection is shut down while a send waits."""
    with TcpPeer(reading=False) as peer:
        lw = connected(make, peer)
        lw.reconnect_interval = 30
        send = WaitingSend(lw)
        lw.socket.shutdown()
        return send.ended()


def send_timed_out(make):
    with TcpPeer(reading=False) as peer:
        lw = connected(make, peer)
        return WaitingSend(lw).ended()  # it gives up reconnect_interval after it began


CASES = [
    (refused, (OSError, None, "connect time out")),
    (closed_by_peer, (ConnectionError, None, "connection closed by peer")),
    (send_after_close, system_error(errno.EBADF)),
    (send_ended_by_close, system_error(errno.EPIPE)),
    (aborted_mid_send, system_error(errno.EPIPE)),
    (send_timed_out, (TimeoutError, None, "timed out")),
]


@pytest.mark.parametrize("fail, expected",
                         [pytest.param(*case, id=case[0].__name__) for case in CASES])
def test_each_failure_is_its_own_exception(make, fail, expected):
    assert described(fail(make)) == expected


def test_a_host_that_cannot_resolve_is_getaddrinfos_own_error(make):
    with pytest.raises(socket.gaierror) as expected:
        socket.getaddrinfo(UNRESOLVABLE, 80, socket.AF_INET, socket.SOCK_STREAM)
    lw = make(80, UNRESOLVABLE)
    lw.connect()
    error = first_report(lw)
    assert type(error) is socket.gaierror
    assert (error.errno, error.strerror) == (expected.value.errno, expected.value.strerror)
    assert str(error) == str(expected.value)
