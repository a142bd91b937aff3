"""The lifecycle of the facade and its clients under racing callers and brokers that misbehave:
two logins at once, two starts at once, a logout against brokers that never close their side,
and a logout while a slow broker still reads the orders placed before it."""

import os
import threading
import time

import pytest

from korvex.korvex import Korvex, LoginResponse
from korvex.quote.pelquin import Pelquin
from korvex.trade.mondrel import DOrderObject
from sim.broker import PASSWORD, USERID, Broker
from sim.order_server import OrderServer
from sim.quote import QuoteServer
from sim.tcp import TcpPeer
from sim.whole import WholeBroker

from facade_helpers import TCP_CLIENTS, login_on_thread, workdir  # noqa: F401
from helpers import WAIT, client_settings, eventually
from trade_helpers import OWN

LOGIN_UNDER_WAY = "登入失敗：另一登入進行中"
ALREADY_IN = "已經登入"


def live_threads():
    return {t for t in threading.enumerate() if not t.daemon}


def descriptors(kind):
    """How many of this process's descriptors are of `kind`: "socket" or "eventfd"."""
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            continue  # closed meanwhile (the listing's own descriptor among them)
        count += kind in target
    return count


def leaves_nothing(before_threads, before_events):
    """No session thread and no event descriptor of a client is left but those measured before
    (a closed client keeps its closed Linkwell, and that its session's own descriptor)."""
    eventually(lambda: live_threads() <= before_threads and
               descriptors("eventfd") <= before_events)


def at_once(*calls):
    """Runs the calls on their own threads, started together; their results, in order. An
    exception a call raised is its result."""
    results = [None] * len(calls)
    ready = threading.Barrier(len(calls))

    def run(i, call):
        ready.wait(WAIT)
        try:
            results[i] = call()
        except BaseException as e:  # noqa: BLE001 -- the test checks that none escapes
            results[i] = e

    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not any(t.is_alive() for t in threads)
    return results


def test_a_login_while_another_runs_is_refused_at_once(workdir):  # noqa: F811
    """The first login is held at its "/login" request until the second has returned: the
    second is refused at once with a result, and the first logs in."""
    with Broker() as broker:
        k = Korvex()
        reports = []
        k.on_error = reports.append
        answer = broker.http.routes["/Tavor_webapi/login"]
        arrived, second_done = threading.Event(), threading.Event()

        def held(request):
            if not arrived.is_set():
                arrived.set()
                second_done.wait(WAIT)
            return answer(request)

        broker.http.route("/Tavor_webapi/login", held)
        other, first = login_on_thread(k, broker)
        try:
            assert arrived.wait(WAIT)
            second = k.login(broker.url, USERID, PASSWORD, "", "")
            second_done.set()
            other.join(WAIT)
            assert second == LoginResponse(False, LOGIN_UNDER_WAY)
            assert reports[0] == "login -" + LOGIN_UNDER_WAY
            assert first == [LoginResponse(True, "")] and k.login_status_flag is True
        finally:
            second_done.set()
            k.logout()


def test_two_logins_at_once_leave_one_session(workdir):  # noqa: F811
    """Thirty pairs of logins made together on one facade, each pair then logged out: one of
    each pair logs in and the other is refused with a result; after each logout no session
    thread, socket or event descriptor of the clients is left."""
    with WholeBroker(tick_rate=0) as whole:
        k = Korvex()
        login = lambda: k.login(whole.url, whole.userid, whole.password, "", "")  # noqa: E731
        assert login().ok
        k.logout()
        threads, events = live_threads(), descriptors("eventfd")
        sockets = descriptors("socket")
        for pair in range(30):
            results = at_once(login, login)
            try:
                assert [r.ok for r in results].count(True) == 1, (pair, results)
                [refused] = [r for r in results if not r.ok]
                assert refused.error in (LOGIN_UNDER_WAY, ALREADY_IN), (pair, refused)
            finally:
                k.logout()
            leaves_nothing(threads, events)
        eventually(lambda: descriptors("socket") <= sockets)


def test_two_starts_at_once_leave_one_session(workdir):  # noqa: F811
    """Ten pairs of start() made together on one client: the client ends with one session,
    and its close leaves no session thread, socket or event descriptor behind."""
    with QuoteServer() as server:
        c = Pelquin()
        c._usersettings = client_settings("pelquin", server.port, {})
        c.start()
        c.close()
        c._usersettings = client_settings("pelquin", server.port, {})
        threads, events = live_threads(), descriptors("eventfd")
        try:
            for pair in range(10):
                results = at_once(c.start, c.start)
                assert results == [None, None], (pair, results)
                server.wait_for(lambda: len(server.connections) >= 1)
                c.close()
                c._usersettings = client_settings("pelquin", server.port, {})
                leaves_nothing(threads, events)
        finally:
            c.close()


def test_logout_drains_every_connection_at_once(workdir):  # noqa: F811
    """Five live connections to servers that never close their side nor send anything: a
    logout waits for them together, about a second, not a second for each; each client's log
    says how the drain ended."""
    peers = {name: TcpPeer(reading=False) for name in TCP_CLIENTS}
    try:
        with Broker(ports={name: p.port for name, p in peers.items()}) as broker:
            k = Korvex()
            assert k.login(broker.url, USERID, PASSWORD, "", "").ok
            for name in TCP_CLIENTS:
                eventually(lambda: getattr(k, name)._linkwell.connected)
            begun = time.monotonic()
            k.logout()
            took = time.monotonic() - begun
            assert took < 3.0, took  # one after another would take five seconds
            for name in TCP_CLIENTS:
                log = (workdir / "logs" / (name + ".txt")).read_text(encoding="utf-8")
                assert "close -the server sent nothing for a second, with " in log, name
    finally:
        for p in peers.values():
            p.close()


@pytest.mark.parametrize("orders", [500])
def test_logout_lets_a_slow_broker_read_every_order(workdir, orders):  # noqa: F811
    """A broker that takes 4.5 ms over each order and answers each: the orders placed before
    the logout all reach it, though reading them takes longer than a second."""
    with OrderServer() as server, Broker(ports={"kelmark": server.port}) as broker:
        def slow(request):
            time.sleep(0.0045)
            return server.default_reports(request)

        server.answer = slow
        k = Korvex()
        try:
            assert k.login(broker.url, USERID, PASSWORD, "", "").ok
            server.wait_subscriptions(len(broker.profile["accounts"]))
            for i in range(orders):
                r = k.kelmark.order(DOrderObject(
                    actno=OWN, productid="TXFA7", bs="B", ordertype="L", price=20000,
                    orderqty=1, ordercondition="R", opencloseflag="0", note=str(i)))
                assert r.issend, r
        finally:
            k.logout()
        server.wait_for(lambda: len(server.requests) >= orders, timeout=10)
        assert len(server.requests) == orders


def test_a_logout_that_a_failing_close_ends_leaves_the_facade_logged_in(workdir):  # noqa: F811
    """A client's close raises during logout(): the logout raises it, and the facade stays
    logged in, as its flag says and as a second login and the account list find it; a logout
    after that logs it out."""
    with Broker() as broker:
        k = Korvex()
        assert k.login(broker.url, USERID, PASSWORD, "", "").ok

        def failing():
            raise RuntimeError("close failed")

        k.purnell.close = failing
        try:
            with pytest.raises(RuntimeError, match="close failed"):
                k.logout()
            assert k.login_status_flag is True
            assert k.login(broker.url, USERID, PASSWORD, "", "") == LoginResponse(False, ALREADY_IN)
            assert k.get_accounts() == ["1234567", "7654321"]
        finally:
            del k.purnell.close
            k.logout()
        assert k.login_status_flag is False and k.get_accounts() is None
