"""The end of a connection: everything the broker sent before it reaches the callbacks, in order,
before on_disonnected, also when the application's writes fail on the dead connection; and from
the moment korvex sees the end, the connection is down for every request, whatever the
application's callbacks are doing: an order is refused as not connected (never reported sent),
a query or subscription answers as one made while the connection is down, and a query waiting
for its answer ends before a slow on_error returns."""

import threading
import time
from types import SimpleNamespace

import pytest

from korvex.core.error import Error
from korvex.quote.pelquin import Pelquin
from korvex.trade.kelmark import Kelmark
from korvex.trade.mondrel import DOrderObject
from sim.order_server import OrderServer, match_frame, reply_frame
from sim.quote import QuoteServer

from helpers import WAIT, Recorder, client_settings, eventually

OWN = "1234567"
ACCOUNT = SimpleNamespace(company="F020000", actno=OWN, alloworder=True)
NOT_CONNECTED = Error.MSG014


def order():
    return DOrderObject(actno=OWN, productid="TXFA7", bs="B", ordertype="L", price=20000,
                        orderqty=2, ordercondition="R", opencloseflag="0")


def refused_as_not_connected(result):
    return (result.issend, result.errorcode, result.errormsg) == (False, "MSG014", NOT_CONNECTED)


@pytest.fixture(name="server")
def server_fixture():
    with OrderServer() as s:
        yield s


@pytest.fixture(name="trader")
def trader_fixture(server, tmp_path, monkeypatch):
    """A started kelmark client, logged in on the server, whose callbacks are set by the test;
    on_disonnected records what had been delivered when it was told."""
    monkeypatch.chdir(tmp_path)
    km = Kelmark()
    km._usersettings = client_settings(
        "kelmark", server.port, {}, kelmark_limit_counts=100000, url="http://127.0.0.1:9",
        checkmode="0", accounts={OWN: ACCOUNT})
    km.on_connected, km.on_error = Recorder(), Recorder()
    km.start()
    try:
        km.on_connected.wait()
        server.wait_subscriptions(1)
        yield km
    finally:
        km.close()


def delivered_before_disconnected(km, on_reply, on_match):
    """Sets the callbacks; on_disonnected records how many reports and fills had come."""
    replies, fills = [], []
    seen = []

    def reply(rec):
        on_reply(rec)
        replies.append(rec.orderno)

    def match(rec):
        on_match(rec)
        fills.append(rec)

    km.on_reply, km.on_match = reply, match
    km.on_disonnected = Recorder(lambda *_: seen.append((list(replies), list(fills))))
    return seen


def burst(reports, fills):
    frames = [reply_frame("", exectype="0", orderno=f"R{i:05d}", investoracno=OWN,
                          leavesqty="1", orderqty="1") for i in range(reports)]
    frames += [match_frame("", orderno=f"R{i:05d}", investoracno=OWN, execid=f"E{i:05d}",
                           matchqty="1", befsqty="1") for i in range(fills)]
    return frames


# More than one read of the socket takes: most of it still waits in the socket when the orders
# fail.
REPORTS, FILLS = 1000, 500


@pytest.mark.parametrize("end", [dict(), dict(pause=0.1), dict(reset=True)],
                         ids=["close", "close-after-pause", "reset"])
def test_everything_received_reaches_the_callbacks_though_orders_fail_after_the_end(
        trader, server, end):
    busy = lambda rec: time.sleep(0.001)
    seen = delivered_before_disconnected(trader, busy, busy)
    client_port = server.wait_for(lambda: server._logged_in()).sock.getpeername()[1]
    server.burst_and_end(burst(REPORTS, FILLS), **end)
    eventually(lambda: end_arrived(client_port))
    results = []
    for _ in range(3):   # after the end, while the callbacks still run
        results.append(trader.order(order()))
        time.sleep(0.02)
    trader.on_disonnected.wait(timeout=60)
    [(replies, fills)] = seen[:1]
    # Each fill also tells on_reply of its order's new state, in the order the broker sent them.
    assert replies == [f"R{i:05d}" for i in (*range(REPORTS), *range(FILLS))]
    assert len(fills) == FILLS
    for result in results:   # refused as not connected, never a socket's errno
        assert refused_as_not_connected(result), result


def end_arrived(port):
    """True once the client's socket on local `port` holds the server's close or reset: no longer
    established, as the kernel lists it."""
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return not any(int(r[1].split(":")[1], 16) == port and r[3] == "01" for r in rows)


def test_an_order_after_the_close_arrived_is_refused_while_on_reply_is_busy(trader, server):
    entered, release = threading.Event(), threading.Event()

    def hold(rec):
        if rec.orderno == "R00000":
            entered.set()
            release.wait(WAIT)

    seen = delivered_before_disconnected(trader, hold, lambda rec: None)
    conn = server.wait_for(lambda: server._logged_in())
    client_port = conn.sock.getpeername()[1]
    server.send(*burst(1, 0))
    assert entered.wait(WAIT)
    server.burst_and_end(burst(3, 0)[1:])
    eventually(lambda: end_arrived(client_port))   # the close reached the client's socket
    try:
        result = trader.order(order())
    finally:
        release.set()
    assert refused_as_not_connected(result), result
    assert not trader._linkwell.connected
    trader.on_disonnected.wait(timeout=WAIT)
    assert seen[0] == (["R00000", "R00001", "R00002"], [])
    assert server.requests == []   # nothing reached the broker


# ---- a slow on_error -------------------------------------------------------------------------

@pytest.fixture(name="quotes")
def quotes_fixture(tmp_path, monkeypatch):
    """A started pelquin client and its server."""
    monkeypatch.chdir(tmp_path)
    with QuoteServer() as server:
        client = Pelquin()
        client._usersettings = client_settings("pelquin", server.port, {},
                                               pelqiun_max_reg_counts=50)
        client.on_connected = Recorder()
        client.timeoutinterval = 60
        try:
            client.start()
            client.on_connected.wait()
            server.wait_for(lambda: server.connections)
            yield client, server
        finally:
            client.close()


def test_a_slow_on_error_holds_no_request_of_the_dead_connection(quotes):
    client, server = quotes
    told, done, release = threading.Event(), threading.Event(), threading.Event()

    def on_error(text):
        if not told.is_set():
            told.set()
            release.wait(WAIT)   # slow, until the requests below have answered
            done.set()

    client.on_error = on_error
    client._linkwell.reconnect_interval = 60   # no new connection meanwhile
    server.drop_queries = 1
    waiting = {}

    def query():
        waiting["result"] = client.query_tick_data_trade("TXFA4")
        waiting["before_on_error_returned"] = not done.is_set()

    asker = threading.Thread(target=query)
    asker.start()
    try:
        assert told.wait(WAIT)
        asker.join(WAIT)
        meanwhile = (client.query_tick_data_trade("TXFA4"),
                     client.subscribe_trade_bid_offer("TXFA4"))
    finally:
        release.set()
        asker.join(WAIT)
    assert waiting["before_on_error_returned"]
    result = waiting["result"]
    assert (result.ok, result.error) == (False, NOT_CONNECTED), result
    answered, subscribed = meanwhile
    assert (answered.ok, answered.error) == (False, NOT_CONNECTED), answered
    assert subscribed[0] is False and subscribed[1].endswith(NOT_CONNECTED), subscribed
