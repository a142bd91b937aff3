"""An application that connects again while on_error is told that the broker dropped the
connection keeps the new connection: the end of the dropped one is a step of that connection
alone. Once the dropped connection's thread has ended (where its end would have taken the new
connection down), the client says it is connected, and an order and a query go out on the new
connection. One row per way of connecting again, on a trading and a quote client."""

import threading
from dataclasses import dataclass
from types import SimpleNamespace
from typing import Callable

import pytest

from korvex.quote.pelquin import Pelquin
from korvex.trade.kelmark import Kelmark
from korvex.trade.mondrel import DOrderObject
from sim import quote as simq
from sim.order_server import OrderServer
from sim.quote import QuoteServer

from helpers import WAIT, Recorder, client_settings

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]


@dataclass
class Client:
    """A client and its server: how it is made, and how its request is made and checked on the
    server's newest connection."""

    cls: type
    key: str
    server_class: type
    request: Callable          # the client's order or query; its result
    went_out: Callable         # (result, server): the request was answered on the new connection
    extra: dict
    script: Callable = lambda server: None   # what the server answers


def order(client):
    return client.order(DOrderObject(actno="1234567", productid="TXFA7", bs="B", ordertype="L",
                                     price=20000, orderqty=2, ordercondition="R",
                                     opencloseflag="0"))


def order_went_out(result, server):
    assert result.issend, result
    newest = server.wait_for(lambda: server._logged_in())
    server.wait_for(lambda: any(r.function == "200" for r in newest.requests))
    return True


def query(client):
    return client.query_tick_data_trade("TXFA4")


def query_went_out(result, server):
    assert (result.ok, result.error) == (True, ""), result
    assert result.data == type(result.data)(TRADE)
    newest = server.connections[-1]
    return any(r.head == simq.HEAD_QUERY for r in newest.frames)


ACCOUNT = SimpleNamespace(company="F020000", actno="1234567", alloworder=True)
KELMARK = Client(Kelmark, "kelmark", OrderServer, order, order_went_out,
                 {"kelmark_limit_counts": 100, "url": "http://127.0.0.1:9", "checkmode": "0",
                  "accounts": {"1234567": ACCOUNT}})
PELQUIN = Client(Pelquin, "pelquin", QuoteServer, query, query_went_out,
                 {"pelqiun_max_reg_counts": 50},
                 lambda server: server.answer("20", "TXFA4", [("21", TRADE), ("21", None)]))


def reconnect(client):
    client.set_sever_by_name("main")


def new_connection_up(client):
    """Waits (bounded) until on_connected was told of the second connection."""
    client.on_connected.wait(2)


def inside(client):
    reconnect(client)


def inside_then_wait(client):
    reconnect(client)
    new_connection_up(client)


def other_thread_while_waiting(client):
    threading.Thread(target=reconnect, args=(client,), daemon=True).start()
    new_connection_up(client)


def session_connect_inside(client):
    client._linkwell._connect()   # on this thread: returns once connected


WAYS = {"inside": inside, "inside-then-waits": inside_then_wait,
        "other-thread-while-waiting": other_thread_while_waiting,
        "session-connect-inside": session_connect_inside}


@pytest.mark.parametrize("row", [KELMARK, PELQUIN], ids=lambda r: r.key)
@pytest.mark.parametrize("way", list(WAYS))
def test_a_reconnect_during_on_error_keeps_the_new_connection(row, way, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with row.server_class() as server:
        row.script(server)
        entry = SimpleNamespace(name="main", ip="127.0.0.1", port=server.port)
        client = row.cls()
        client._usersettings = client_settings(row.key, server.port, {"main": entry},
                                               **row.extra)
        client.on_connected = Recorder()
        client.timeoutinterval = WAIT   # an unanswered query fails within the test's bound
        told, raised = [], []

        def on_error(text):
            told.append(text)
            if len(told) == 1:   # the drop
                try:
                    WAYS[way](client)
                except BaseException as e:   # on_error's own errors are only logged
                    raised.append(e)

        client.on_error = on_error
        try:
            client.start()
            client.on_connected.wait()
            server.wait_for(lambda: server.connections)   # the server took it: it can drop it
            client._linkwell.reconnect_interval = 0.2
            dropped = client._linkwell.receive_thread
            server.drop()
            dropped.join(WAIT)   # the dropped connection's end has been taken, or never will
            assert not dropped.is_alive()
            new_connection_up(client)
            assert raised == []
            assert len(client.on_connected.calls) == 2   # the new connection was not replaced
            assert client._linkwell.connected
            assert row.went_out(row.request(client), server)
            assert client._linkwell.connected
        finally:
            client.close()
