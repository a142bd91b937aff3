"""What a start leaves when it did not run to its end: a Ctrl-C in the middle of it leaves the
client closed and startable again; an application callback that raised leaves it started; a
login whose client another thread closed leaves that client closed and logs in."""

import contextlib
import os
import signal
import threading
import time

import pytest

from korvex.korvex import Korvex, LoginResponse
from sim.broker import PASSWORD, USERID, Broker
from sim.http import Reply
from sim.tcp import TcpPeer
from sim.whole import WholeBroker

from account_helpers import CLIENTS as ACCOUNT_CLIENTS
from account_helpers import margin_of
from facade_helpers import (TCP_CLIENTS, broker, hold_first, login_on_thread,  # noqa: F401
                            session, workdir)
from helpers import WAIT, ctrl_c_handled, eventually  # noqa: F401


pytestmark = pytest.mark.usefixtures("ctrl_c_handled")


@pytest.fixture(scope="module")
def whole():
    with WholeBroker(tick_rate=0) as w:
        yield w


class Interrupted(threading.Thread):
    """As Ctrl-C lands in Thread.start() once a connection thread runs (the simulated broker's
    threads start as ever)."""

    def start(self):
        super().start()
        if self.name.startswith("linkwell-"):
            raise KeyboardInterrupt


def session_threads(client):
    lw = client._linkwell
    if lw is None:
        return []
    return [t for t in (lw.thread, lw.receive_thread) if t is not None and t.is_alive()]


@pytest.mark.parametrize("name", TCP_CLIENTS)
def test_a_start_that_ctrl_c_interrupted_can_start_again(workdir, whole, monkeypatch, name):  # noqa: F811,E501
    """The start raises KeyboardInterrupt once its connection thread runs: before any logout the
    client is not enabled and no thread of it runs; the next start() starts it, on the same
    login."""
    k = Korvex()
    try:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        client = getattr(k, name)
        connected = threading.Event()
        client.on_connected = connected.set
        with monkeypatch.context() as patched:
            patched.setattr(threading, "Thread", Interrupted)
            with pytest.raises(KeyboardInterrupt):
                client.start()
        assert client._enabled is False
        eventually(lambda: session_threads(client) == [])
        assert not connected.is_set()
        client.start()
        assert connected.wait(WAIT) and client._enabled is True
    finally:
        k.logout()


class Raised(Exception):
    pass


def raise_(*args):
    raise Raised(*args)


@pytest.mark.parametrize("name", ACCOUNT_CLIENTS)
@pytest.mark.parametrize("callback, service", [("on_connected", None),
                                               ("on_error", Reply.text("down", 503))])
def test_an_account_callback_raising_in_start_leaves_the_client_started(session, broker,  # noqa: F811,E501
                                                                        name, callback,
                                                                        service):
    """The application's on_connected (or on_error, when the connection test fails) raises
    during start(): the exception reaches the caller, the client stays enabled and its next
    query is answered."""
    k = session.k
    assert session.login(broker).ok
    client = getattr(k, name)
    setattr(client, callback, raise_)
    if service:
        answer = broker.http.routes["/WS_GetJson"]
        broker.http.route("/WS_GetJson", service)
    with pytest.raises(Raised):
        client.start()
    assert client._enabled is True
    if service:
        broker.http.route("/WS_GetJson", answer)
    setattr(client, callback, None)
    assert margin_of(name).call(k).ok


def test_a_login_leaves_a_client_closed_that_another_thread_closed(workdir):  # noqa: F811
    """Another thread closes tessaly after the login gave it the settings and before the login
    starts it (from on_error, which kelmark's start reaches on the login's thread: no TCP
    client has an address here): the login logs in, and tessaly stays closed."""
    with Broker() as broker:
        k = Korvex()
        closed = []

        def close_tessaly_once(text):
            if not closed:
                closer = threading.Thread(target=k.tessaly.close)
                closer.start()
                closer.join(WAIT)
                closed.append(k.tessaly._usersettings)

        k.on_error = close_tessaly_once
        try:
            assert k.login(broker.url, USERID, PASSWORD, "", "") == LoginResponse(True, "")
            assert closed == [None]
            assert (k.tessaly._enabled, k.tessaly._usersettings) == (False, None)
            assert k.pelquin._enabled is True and k.login_status_flag is True
        finally:
            k.logout()


@contextlib.contextmanager
def against_silent_broker(whole, name):
    """A logged-in facade whose client `name` starts against a broker that never reads nor
    closes: the client and that broker's peer; logged out at the end."""
    k = Korvex()
    try:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        with TcpPeer(reading=False) as peer:
            setattr(k._usersettings, name + "_default_serverport", peer.port)
            yield getattr(k, name), peer
    finally:
        k.logout()


@pytest.mark.parametrize("name", ["pelquin", "kelmark"])
def test_an_interrupted_start_does_not_wait_for_the_broker_to_close(workdir, whole,  # noqa: F811
                                                                     monkeypatch, name):
    """Ctrl-C lands in start() once its connection is up, against a broker that never reads nor
    closes: the start closes what it made at once, and the KeyboardInterrupt reaches the caller
    within 0.3 s of being raised, not after the second of quiet a close waits for."""
    with against_silent_broker(whole, name) as (client, peer):
        raised = []

        class InterruptedOnceUp(threading.Thread):
            def start(self):
                super().start()
                if self.name == "linkwell-connect":
                    peer.wait_connection()
                    eventually(lambda: client._linkwell.connected)
                    raised.append(time.monotonic())
                    raise KeyboardInterrupt

        with monkeypatch.context() as patched:
            patched.setattr(threading, "Thread", InterruptedOnceUp)
            with pytest.raises(KeyboardInterrupt):
                client.start()
        answered = time.monotonic() - raised[0]
        assert answered < 0.3, answered
        assert client._enabled is False and session_threads(client) == []


@pytest.mark.parametrize("name", ["pelquin", "kelmark"])
def test_ctrl_c_ends_a_second_starts_wait_for_the_old_drain(workdir, whole, name):  # noqa: F811
    """A second start() closes the client's session first and waits for its broker, which never
    reads nor closes, to read what was written; Ctrl-C lands once that drain has begun: the
    drain ends at once, no limit having ended it, the KeyboardInterrupt reaches the caller with
    nothing of the client running, and the next start() starts it."""
    with against_silent_broker(whole, name) as (client, peer):
        client.start()
        peer.wait_connection()
        eventually(lambda: client._linkwell.connected)
        old = client._linkwell

        def interrupt_once_draining():
            eventually(lambda: not old.enabled)
            os.kill(os.getpid(), signal.SIGINT)

        interrupter = threading.Thread(target=interrupt_once_draining)
        interrupter.start()
        with pytest.raises(KeyboardInterrupt):
            client.start()
        interrupter.join(WAIT)
        assert client._linkwell is old and old._drain_end is None, old._drain_end
        assert client._enabled is False and session_threads(client) == []
        connected = threading.Event()
        client.on_connected = connected.set
        client.start()
        assert connected.wait(WAIT) and client._enabled is True


def test_an_interrupted_start_keeps_no_settings_that_another_close_dropped(workdir, whole,  # noqa: F811,E501
                                                                            monkeypatch):
    """Another thread closes the client while its start runs, then Ctrl-C ends the start: the
    client stays closed, without the settings the close dropped."""
    k = Korvex()
    try:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        client = k.pelquin

        class ClosedThenInterrupted(threading.Thread):
            def start(self):
                super().start()
                if self.name == "linkwell-connect":
                    closer = threading.Thread(target=client.close)
                    closer.start()
                    closer.join(WAIT)
                    raise KeyboardInterrupt

        with monkeypatch.context() as patched:
            patched.setattr(threading, "Thread", ClosedThenInterrupted)
            with pytest.raises(KeyboardInterrupt):
                client.start()
        assert (client._enabled, client._usersettings) == (False, None)
        eventually(lambda: session_threads(client) == [])
    finally:
        k.logout()


def test_a_ctrl_c_during_the_cleanup_of_a_failed_start_goes_on_instead(workdir, whole,  # noqa: F811,E501
                                                                        monkeypatch):
    """A start fails with an ordinary exception (no thread can be started) and Ctrl-C lands while
    it closes what it made: the KeyboardInterrupt reaches the caller instead, and the client is
    left startable."""
    k = Korvex()
    try:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        client = k.pelquin

        class Unstartable(threading.Thread):
            def start(self):
                if self.name.startswith("linkwell-"):
                    raise RuntimeError("can't start new thread")
                super().start()

        fired = []

        class InterruptedWhenSet(threading.Event):
            """The session's stop event: Ctrl-C lands once, as the cleanup's close sets it."""

            def set(self):
                # By ident: a thread that sets its own start event is not yet one that
                # current_thread() knows, and would make a dummy thread with an event of this class.
                if threading.get_ident() == threading.main_thread().ident and not fired:
                    fired.append(self)
                    signal.raise_signal(signal.SIGINT)
                super().set()

        with monkeypatch.context() as patched:
            patched.setattr(threading, "Thread", Unstartable)
            patched.setattr(threading, "Event", InterruptedWhenSet)
            with pytest.raises(KeyboardInterrupt):
                client.start()
        assert fired and client._enabled is False
        connected = threading.Event()
        client.on_connected = connected.set
        client.start()
        assert connected.wait(WAIT)
    finally:
        k.logout()


def test_an_interrupted_login_closes_what_it_started(workdir, whole, monkeypatch):  # noqa: F811
    """Ctrl-C ends a login while it starts its third TCP client: the two started before are
    closed too, nothing of the login runs, the facade is logged out, and the next login logs
    in."""
    k = Korvex()
    try:
        starts = []

        class InterruptedThird(threading.Thread):
            def start(self):
                super().start()
                if (self.name == "linkwell-connect"
                        and threading.current_thread() is threading.main_thread()):
                    starts.append(self)
                    if len(starts) == 3:
                        raise KeyboardInterrupt

        with monkeypatch.context() as patched:
            patched.setattr(threading, "Thread", InterruptedThird)
            with pytest.raises(KeyboardInterrupt):
                k.login(whole.url, whole.userid, whole.password, "", "")
        assert k.login_status_flag is False
        for name in TCP_CLIENTS:
            client = getattr(k, name)
            assert client._enabled is False, name
            eventually(lambda: session_threads(client) == [])
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
    finally:
        k.logout()


@pytest.mark.parametrize("name", TCP_CLIENTS + tuple(ACCOUNT_CLIENTS))
def test_a_start_without_settings_says_to_log_in(workdir, whole, name):  # noqa: F811
    """Before any login, and after close() dropped the settings (the TCP clients' close does;
    the account clients keep theirs), start() raises AttributeError (as a read of a missing
    setting would) with a text that names the client, says it has no settings and to log in;
    the client stays closed."""
    k = Korvex()
    client = getattr(k, name)
    says = f"{type(client).__name__} has no settings.*log in"
    with pytest.raises(AttributeError, match=says):
        client.start()
    if name not in TCP_CLIENTS:
        return
    try:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        client.close()
        with pytest.raises(AttributeError, match=says):
            client.start()
        assert client._enabled is False
    finally:
        k.logout()


def test_a_close_before_the_login_hands_over_the_settings_is_undone_by_it(workdir, whole):  # noqa: F811,E501
    """Another thread closes pelquin while the login still waits for its catalogue: the login
    then hands pelquin its settings and starts it, as any other client."""
    k = Korvex()
    connected = threading.Event()
    k.pelquin.on_connected = connected.set
    release = threading.Event()
    arrived = hold_first(whole.broker, "/Tavor_webapi/Q47", release)
    thread, result = login_on_thread(k, whole)
    try:
        assert arrived.wait(WAIT)
        k.pelquin.close()
        release.set()
        thread.join(WAIT)
        assert result == [LoginResponse(True, "")]
        assert k.pelquin._enabled is True and connected.wait(WAIT)
    finally:
        release.set()
        thread.join(WAIT)
        k.logout()


class Refused(Exception):
    pass


def refusing(text):
    raise Refused(text)


# A client's settings changed after the login, then its start with an on_error that raises:
# what the start tells on_error ("不允許連線" or nothing) and what it leaves in `_enabled`.
NOT_ALLOWED = {
    "a TCP client without an address": ("pelquin", "pelquin_default_serverip", None, True, True),
    "an account client without an address": ("purnell", "purnell_default_serverip", None, True,
                                             True),
    "an account client not entitled": ("purnell", "auth_purnell", False, True, False),
    "a TCP client not entitled": ("pelquin", "auth_pelquin", False, False, False),
}


@pytest.mark.parametrize("case", NOT_ALLOWED.keys())
def test_not_allowed_to_connect_leaves_what_it_says(workdir, whole, case):  # noqa: F811
    """"不允許連線" of a client without a server address leaves it started and enabled; of an
    account client not entitled, started but not enabled; a TCP client not entitled is told
    nothing and is not enabled. What on_error raises there reaches the caller of start()."""
    name, key, value, told, enabled = NOT_ALLOWED[case]
    k = Korvex()
    try:
        assert k.login(whole.url, whole.userid, whole.password, "", "").ok
        client = getattr(k, name)
        setattr(k._usersettings, key, value)
        client.on_error = refusing
        if told:
            with pytest.raises(Refused, match="不允許連線"):
                client.start()
        else:
            client.start()
        assert client._enabled is enabled
    finally:
        k.logout()
