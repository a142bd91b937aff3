"""Ctrl-C during the library's waits (queries, web requests, connect attempts, close), and a
query made on the receive thread of its own connection."""

import _thread
import contextlib
import fcntl
import struct
import termios
import threading
import time
from dataclasses import dataclass
from types import SimpleNamespace

import pytest

from korvex.core.error import Error
from korvex.core.linkwell import Linkwell
from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from korvex.quote.tessaly import Tessaly
from sim import account as sima
from sim import quote as simq
from sim.broker import PASSWORD, USERID, Broker
from sim.http import Reply
from sim.order_server import OrderServer
from sim.quote import QuoteServer
from sim.stock import StockServer
from sim.tcp import TcpPeer, closed_port

from helpers import (WAIT, GateHeldSettings, HeldLogIn, Recorder,  # noqa: F401
                     ctrl_c_handled, eventually)
from quote_helpers import log_text, server_entry, start
from trading_clients import domestic_order

LONG = 30     # every time-out and delay of these tests: an interrupted wait must not sit it out
BOUND = 10    # an interrupted wait ends well within this, however late a busy machine runs
              # it; one that sits out LONG does not

pytestmark = pytest.mark.usefixtures("ctrl_c_handled")


@contextlib.contextmanager
def interrupted(waiting=None, after=0.3):
    """Interrupts the main thread as Ctrl-C does, once `waiting()` shows that the block waits
    (polled with a bound), or `after` seconds in: the block must raise KeyboardInterrupt, and
    soon after the interrupt."""
    cancelled = threading.Event()
    fired = []

    def interrupt():
        if waiting is None:
            if cancelled.wait(after):
                return
        else:
            deadline = time.monotonic() + WAIT
            while not waiting():
                if cancelled.wait(0.01) or time.monotonic() > deadline:
                    return
            if cancelled.wait(0.05):   # from the event the server saw into the wait itself
                return
        fired.append(time.monotonic())
        _thread.interrupt_main()

    timer = threading.Thread(target=interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            yield
    finally:
        cancelled.set()
        timer.join()
    assert fired and time.monotonic() - fired[0] < BOUND


# ---- the quote clients -----------------------------------------------------------------------

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
ES = ("CME", "ES", "202703", "", "")
ES_CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")
STOCK_TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]


def es_package(code, fields):
    return simq.foreign_package(ES_CONTRACT, [simq.kind_block(code, fields)])


@dataclass
class QuoteCase:
    client_class: type
    server_class: type
    key: str      # settings stem
    query: object   # client -> result of one query
    answer: object  # server -> scripts the answer of that query
    push: object    # server -> pushes one tick for the callback `tick`
    tick: str
    tag: str      # the query's report tag


QUOTES = [
    QuoteCase(Pelquin, QuoteServer, "pelquin",
              lambda c: c.query_tick_data_trade("TXFA4"),
              lambda s: s.answer("20", "TXFA4", [("21", TRADE), ("21", None)]),
              lambda s: s.push([("21", TRADE)]),
              "on_tick_data_trade", "query_tickdatatrade"),
    QuoteCase(Orvane, QuoteServer, "orvane",
              lambda c: c.query_tick_data_high_low(*ES),
              lambda s: s.answer_foreign(ES, [[es_package("P5", ["4510", "4490.75"]),
                                                simq.FOREIGN_END]]),
              lambda s: s.push_foreign([es_package("P1", ["120", "4501.25", "3", "093001"])]),
              "on_tick_data_trade", "query_tickdatahighlow"),
    QuoteCase(Tessaly, StockServer, "tessaly",
              lambda c: c.query_tick_data("2330"),
              lambda s: s.answer(0x06, "2330", [("6", STOCK_TICK)]),
              lambda s: s.push([("6", STOCK_TICK)]),
              "on_tick_data", "query_tick_data"),
]


@contextlib.contextmanager
def started(case, tmp_path, monkeypatch):
    """A started quote client on its simulated server, query time-out LONG."""
    monkeypatch.chdir(tmp_path)
    with case.server_class() as server:
        key = case.key
        c = case.client_class()
        c.on_error = Recorder()
        c._usersettings = SimpleNamespace(
            userid="U123", intervalSeconds=30, pelqiun_max_reg_counts=10,
            orvnae_max_reg_counts=10, **{
                "auth_" + key: True,
                key + "_default_serverip": "127.0.0.1",
                key + "_default_serverport": server.port,
                key + "_server_list": {"main": server_entry("main", server.port)},
            })
        try:
            start(c, server)
            c.timeoutinterval = LONG
            yield SimpleNamespace(case=case, client=c, server=server, logs=tmp_path)
        finally:
            c.close()


@pytest.fixture(params=QUOTES, ids=lambda case: case.client_class.__name__)
def quote(request, tmp_path, monkeypatch):
    with started(request.param, tmp_path, monkeypatch) as q:
        yield q


@pytest.fixture
def pelquin(tmp_path, monkeypatch):
    """What the quote clients share in code is shown on one of them."""
    with started(QUOTES[0], tmp_path, monkeypatch) as q:
        yield q


def test_interrupt_ends_a_query_and_the_next_query_works(quote):
    c, case, server = quote.client, quote.case, quote.server
    sent = len(server.received)
    with interrupted(lambda: len(server.received) > sent):
        case.query(c)
    assert c.on_error.calls == []   # raised, not reported as a failed query
    case.answer(quote.server)
    r = case.query(c)
    assert (r.ok, r.error) == (True, "")


def test_interrupt_ends_a_wait_for_another_querys_turn(pelquin):
    c, case, server = pelquin.client, pelquin.case, pelquin.server
    other = []
    first = threading.Thread(target=lambda: other.append(case.query(c)))
    first.start()
    eventually(lambda: len(server.requests(simq.HEAD_QUERY)) == 1)
    with interrupted():
        case.query(c)           # waits for the first query's turn to end
    assert len(server.requests(simq.HEAD_QUERY)) == 1
    server.send(simq.reply_piece("21", TRADE))
    server.send(simq.reply_piece("21"))
    first.join(WAIT)
    assert other[0].ok
    case.answer(server)
    assert case.query(c).ok      # the turn was given back


def test_interrupt_ends_a_wait_for_the_log_in_and_the_next_query_works(pelquin):
    c, case, server = pelquin.client, pelquin.case, pelquin.server
    held = HeldLogIn(c)
    server.drop()
    held.wait_held()                        # connected again, its log-in held
    c._linkwell.reconnect_interval = LONG   # the bound of the wait at the login gate
    reported = len(c.on_error.calls)        # the outage
    try:
        with interrupted(lambda: held.lines[-1].endswith(" begin")):
            case.query(c)
    finally:
        held.release()
    assert len(c.on_error.calls) == reported   # raised, not reported as a failed query
    c.on_connected.wait(2)
    case.answer(server)
    assert case.query(c).ok


def test_interrupt_ends_a_wait_for_the_log_in_gate_and_the_next_subscription_works(pelquin):
    c, server = pelquin.client, pelquin.server
    settings = c._usersettings = GateHeldSettings(c._usersettings)
    server.drop()
    assert settings.held.wait(WAIT)          # connected again; its log-in holds the gate
    c._linkwell.reconnect_interval = LONG    # the bound of a registration's wait for the gate
    try:
        with interrupted(after=0.3):
            c.subscribe_high_low("TXFA4")
    finally:
        settings.released.set()
    c.on_connected.wait(2)
    assert c.subscribe_high_low("TXFA4") == (True, "")
    assert server.wait_for(lambda: any(r.productid == "TXFA4" for r in server.requests()))


def test_query_with_no_answer_returns_within_its_timeoutinterval(quote):
    c, case = quote.client, quote.case
    c.timeoutinterval = 0.3
    answers, began = [], time.monotonic()
    asking = threading.Thread(
        target=lambda: answers.append((case.query(c), time.monotonic() - began)), daemon=True)
    asking.start()
    asking.join(0.3 + BOUND)   # a wait that ignored timeoutinterval fails here, not at a limit
    assert answers, "the query outwaited its timeoutinterval"
    r, took = answers[0]
    assert (r.ok, r.error, r.data) == (False, "timeout", None) and took >= 0.3


def test_query_on_its_own_receive_thread_answers_at_once_saying_why(quote):
    c, case = quote.client, quote.case
    answers, ticks = [], Recorder()

    def on_tick(record):
        if not answers:
            began = time.monotonic()
            answers.append((case.query(c), time.monotonic() - began))
        ticks(record)

    setattr(c, case.tick, on_tick)
    case.push(quote.server)
    case.push(quote.server)
    ticks.wait(2)                # the next tick was not held up
    r, took = answers[0]
    why = "called on the connection's receive thread, which must read its answer"
    assert (r.ok, r.error, r.data) == (False, why, None) and took < BOUND
    assert c.on_error.calls == [case.tag + " -" + why]
    log = log_text(c, quote.logs, case.key + ".txt")
    assert case.tag + " -" + why in log and " -timeout" not in log


# ---- web requests: the facade, the trading and the account clients --------------------------

LOGIN = lambda k, b: k.login(b.url, USERID, PASSWORD, "", "")  # noqa: E731

WEB = [
    # id, path held back (None: the account service), logged in first, call
    ("login", "/login", False, LOGIN),
    ("catalogue", "/Q47", False, LOGIN),
    ("contracts", "/P08MF", True, lambda k, b: k.get_domestic_contracts("TXF", "F")),
    ("reports", "/DOrderReply", True,
     lambda k, b: k.kelmark.query_reply("1234567", 10, "", "", "", "")),
    ("account", None, True, lambda k, b: k.purnell.get_margin("1234567", "TWD")),
]


@contextlib.contextmanager
def held_back(broker, path):
    """Answers `path` of the web API (None: the account service) only after LONG seconds."""
    slow = Reply(delay=LONG)
    if path is None:
        broker.http.route(sima.PATH, slow)
    else:
        broker.failures[path] = slow
    try:
        yield
    finally:
        if path is None:
            broker.account.install(broker.http)
        else:
            del broker.failures[path]


def web_call_ended(tmp_path, monkeypatch, path, logged_in, call, end, untold):
    """Makes `call` while the web API holds `path` back, ended by `end(run, seen)` (`run` makes
    the call, `seen` is true once the broker has its request); then `on_error` was told nothing
    that `untold` matches, and the same call works."""
    from korvex.korvex import Korvex

    monkeypatch.chdir(tmp_path)
    with Broker() as broker:
        k = Korvex()
        k.on_error = Recorder()
        try:
            if logged_in:
                assert LOGIN(k, broker).ok

            def asked():
                return len(broker.http.requests_to(sima.PATH) if path is None
                           else broker.requests_to(path))

            before = asked()
            with held_back(broker, path):
                end(lambda: call(k, broker), lambda: asked() > before)
            assert not any(untold(e) for e in k.on_error.calls)
            assert call(k, broker).ok
        finally:
            k.logout()


def ended_by_interrupt(run, seen):
    with interrupted(seen):
        run()


@pytest.mark.parametrize("path, logged_in, call", [w[1:] for w in WEB], ids=[w[0] for w in WEB])
def test_interrupt_ends_a_web_request_and_the_next_one_works(tmp_path, monkeypatch, path,
                                                             logged_in, call):
    web_call_ended(tmp_path, monkeypatch, path, logged_in, call, ended_by_interrupt,
                   lambda e: "Exception" in str(e))


# ---- connect attempts and close ----------------------------------------------------------------

def test_interrupt_ends_a_connect_attempts_pause_and_the_session_still_connects():
    errors = Recorder()
    lw = Linkwell("127.0.0.1", closed_port(), reconnect_interval=LONG, on_error=errors)
    try:
        with interrupted(lambda: errors.calls):
            lw._connect()       # refused, then pauses LONG before the next attempt
        assert str(errors.wait()[0]) == "connect time out"
        with QuoteServer() as server:
            lw.port = server.port
            lw.connect()
            eventually(lambda: lw.connected)
    finally:
        lw.close()


def queued(sock):
    """Bytes that arrived on `sock` and wait to be read."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0" * 4))[0]


def test_interrupt_ends_a_send_that_waits_and_the_session_connects_again():
    connected, errors = Recorder(), Recorder()
    with TcpPeer(reading=False) as peer:
        lw = Linkwell("127.0.0.1", peer.port, reconnect_interval=LONG,
                      on_connected=connected, on_error=errors)
        try:
            lw.connect()
            connected.wait()
            conn = peer.wait_connection()

            def sending():
                if not queued(conn.sock):
                    return False
                lw.reconnect_interval = 0.2  # the pause after the failure; the send keeps LONG
                return True

            with interrupted(sending):
                lw.socket.sendall(b"0" * (64 << 20))  # more than the sockets hold
            # Part of the frame went out: nothing may follow it on that connection.
            assert isinstance(errors.wait()[0], OSError)
            peer.wait_connection(2)
            connected.wait(2)
        finally:
            lw.close()


def test_interrupt_ends_a_close_that_waits_for_a_callback(pelquin):
    c, case = pelquin.client, pelquin.case
    inside, release = threading.Event(), threading.Event()

    def on_tick(_record):
        inside.set()
        release.wait(LONG)

    setattr(c, case.tick, on_tick)
    receiver = c._linkwell.receive_thread
    case.push(pelquin.server)
    assert inside.wait(WAIT)
    with interrupted():
        c.close()               # waits for the receive thread, held in the callback
    release.set()
    c.close()
    assert not receiver.is_alive()


# ---- writes to a broker that stopped reading -------------------------------------------------

# A product id that makes each order frame about 30 KB: the socket fills after some hundred.
LONG_PRODUCT = "TXFA7" + "x" * 30000


@pytest.fixture
def stalled(tmp_path, monkeypatch):
    """A facade logged in with its domestic trading client on an order server that has stopped
    reading; a write waits for the socket at most LONG seconds."""
    monkeypatch.chdir(tmp_path)
    with OrderServer() as server, Broker(ports={"kelmark": server.port}) as broker:
        from korvex.korvex import Korvex

        k = Korvex()
        k.on_error = Recorder()
        c = k.kelmark
        c.on_connected = Recorder()
        try:
            assert k.login(broker.url, USERID, PASSWORD, "", "").ok
            c.on_connected.wait()
            server.wait_subscriptions(len(broker.profile["accounts"]))
            c._linkwell.reconnect_interval = LONG
            server.stall()
            yield SimpleNamespace(k=k, client=c, server=server)
        finally:
            k.logout()


def stuck(count, quiet=0.2):
    """A predicate, polled: true once `count[0]` has not moved for `quiet` seconds (an order
    takes microseconds unless its write waits for the socket)."""
    seen = [count[0], time.monotonic()]

    def still():
        if count[0] != seen[0]:
            seen[:] = [count[0], time.monotonic()]
            return False
        return time.monotonic() - seen[1] > quiet

    return still


def place_until_refused(client, calls):
    """Orders back to back, `calls[0]` counting the calls begun, until one is refused."""
    while True:
        calls[0] += 1
        r = client.order(domestic_order(productid=LONG_PRODUCT))
        if not r.issend:
            return r


def test_interrupt_ends_an_order_waiting_for_a_stalled_broker_and_the_link_comes_back(stalled):
    c, server = stalled.client, stalled.server
    calls = [0]
    waiting = stuck(calls)

    def write_waits():
        if not waiting():
            return False
        c._linkwell.reconnect_interval = 0.2  # the pause of the reconnect that follows
        return True

    with interrupted(write_waits):
        place_until_refused(c, calls)
    # Part of the frame went out: the connection goes, and the next one is in step.
    server.unstall()

    def placed_after():
        return c.order(domestic_order(note="after", price=12345)).issend

    eventually(placed_after)
    server.wait_for(lambda: any(r.fields["price"] == "12345" for r in server.requests))


def test_logout_ends_a_write_that_waits_for_a_stalled_broker(stalled):
    c = stalled.client
    calls, refused = [0], []
    writer = threading.Thread(target=lambda: refused.append(place_until_refused(c, calls)))
    writer.start()
    eventually(stuck(calls), timeout=LONG)
    began = time.monotonic()
    stalled.k.logout()
    took = time.monotonic() - began
    writer.join(WAIT)
    assert not writer.is_alive() and took < 1.0 + BOUND  # the close's reading of what is left
    r = refused[0]
    assert (r.issend, r.errorcode, r.errormsg) == (False, "MSG011", Error.MSG011)
