"""What the domestic and foreign quote clients do alike, each behaviour once, run over a table
of the two clients: a failure names the client."""

import struct
import threading
from dataclasses import dataclass
from typing import Callable

from korvex.core.error import Error
from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from sim import quote as simq
from sim.quote import QuoteServer

from helpers import WAIT, Recorder
from quote_helpers import (close_in_callback, lasting_outage, log_text, quote_fixtures,
                           server_entry, start)

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")
FOREIGN_TRADE = simq.kind_block("P1", ["120", "4501.25", "3", "093001"])
ES = ("CME", "ES", "202703", "", "")            # exchange, symbol, ym, cp, strike


def foreign_package(*blocks):
    return simq.foreign_package(CONTRACT, blocks)


@dataclass(frozen=True)
class QuoteClient:
    key: str
    cls: type
    server_class: type
    extra: dict
    outage_prefix: str            # what the reports of a failing reconnect start with
    push_trades: Callable         # pushes one frame of two trades, then one of a third
    subscriptions: Callable       # what get_subscribe* says once the client is closed
    trade_frames: Callable        # the bytes of n frames of one trade each
    subscribe: Callable           # subscribes one item
    registered: Callable          # whether a server holds that item registered
    switch_results: tuple         # what set_sever_by_name returns for an unknown and a known name
    ask_for: Callable             # a query and a subscription for an item: (result, answer)


ROWS = (
    QuoteClient(key="pelquin", cls=Pelquin, server_class=QuoteServer,
                extra=dict(pelqiun_max_reg_counts=10),
                outage_prefix="linkwell_on_connected -Exception ",
                push_trades=lambda server: server.push([("21", TRADE), ("21", TRADE)]),
                subscriptions=lambda client: client.get_subscribe_highlow() == [],
                trade_frames=lambda n: simq.push_frame([("21", TRADE)]) * n,
                subscribe=lambda client: client.subscribe_trade_bid_offer("TXFA4"),
                registered=lambda server: server.registered.get(("20", "TXFA4")),
                switch_results=((False, "查無主機"), (True, "")),
                ask_for=lambda client, item: (client.query_tick_data_trade(item),
                                              client.subscribe_high_low(item))),
    QuoteClient(key="orvane", cls=Orvane, server_class=QuoteServer,
                extra=dict(orvnae_max_reg_counts=10),
                outage_prefix="linkwell_on_message -Exception ",
                push_trades=lambda server: server.push_foreign(
                    [foreign_package(FOREIGN_TRADE, FOREIGN_TRADE),
                     foreign_package(FOREIGN_TRADE)]),
                subscriptions=lambda client: client.get_subscribe() is None,
                trade_frames=lambda n: simq.foreign_frame(
                    simq.FHEAD_REAL, [foreign_package(FOREIGN_TRADE)]) * n,
                subscribe=lambda client: client.subscribe(*ES),
                registered=lambda server: server.foreign_registered.get(ES),
                switch_results=(False, True),
                ask_for=lambda client, ym: (
                    client.query_tick_data_trade("CME", "ES", ym, "", ""),
                    client.subscribe("CME", "ES", ym, "", ""))),
)

row, server, settings, client = quote_fixtures(*ROWS)


def log_messages(row, client, tmp_path):
    """The client's log without time stamps and without the lines of each connect; closing
    the client flushes it."""
    lines = [line.split(" ", 2)[2]
             for line in log_text(client, tmp_path, f"{row.key}.txt").splitlines()]
    return [line for line in lines if line != "recv connected"]


def test_disconnect_report_rule(row, client, settings, server):
    # The first failure of the client's life is reported at once; the outage as a whole once
    # its interval has passed; nothing further while it lasts.
    errors = lasting_outage(client, settings, server)
    assert errors.calls[0].startswith(row.outage_prefix)
    assert client.last_disconnect_status is True
    reported = len(errors.calls)
    seen = len(client.on_disonnected.wait(1))
    client.on_disonnected.wait(seen + 4)
    assert len(errors.calls) == reported          # nothing more while the outage lasts
    assert errors.calls[-1] == "disconnected" and errors.calls.count("disconnected") == 1
    assert all(c.startswith(row.outage_prefix) for c in errors.calls[:-1])

    server.resume()
    client.on_connected.wait(2)
    assert client.last_disconnect_status is False
    # The client is connected once the handshake is done, which can be before the server has
    # taken the connection from its backlog; a drop before that would close nothing.
    server.wait_for(lambda: server.connects >= 2)
    # A short outage after the connect is not reported.
    client.on_disonnected.calls.clear()
    settings.intervalSeconds = 30
    before = len(client.on_error.calls)
    server.drop()
    client.on_connected.wait(3)
    assert len(client.on_error.calls) == before


def test_close_from_inside_a_callback(row, client, server):
    calls = close_in_callback(client, server, lambda: row.push_trades(server))
    assert len(calls) == 1          # nothing is delivered once the client is closed
    server.wait_for(lambda: not server.connections)
    assert client.on_error.calls == []
    assert row.subscriptions(client)


def test_a_callback_changed_between_two_frames_takes_their_next_one(row, client, server):
    # Frames written at once, so that they arrive in one run: each callback hands the next
    # frames to another, set on the object, then on the class (the object's own deleted), then
    # on another class (the object's __class__ reassigned), then on the object again by another
    # thread while this one waits for it.
    cls, got, done = type(client), [], threading.Event()
    absent = object()
    own = cls.__dict__.get("on_tick_data_trade", absent)

    class OnClass:  # no method: the class gives it as it is
        def __init__(self, name, then=None):
            self.name, self.then = name, then

        def __call__(self, record):
            got.append(self.name)
            if self.then:
                self.then()

    def fifth(record):
        got.append("fifth")
        if len(got) == 6:
            done.set()

    def from_another_thread():
        setter = threading.Thread(target=setattr, args=(client, "on_tick_data_trade", fifth))
        setter.start()
        setter.join()

    class Other(cls):
        on_tick_data_trade = OnClass("fourth", then=from_another_thread)

    def first(record):
        got.append("first")
        client.on_tick_data_trade = second

    def second(record):
        got.append("second")
        del client.on_tick_data_trade
        cls.on_tick_data_trade = OnClass("third", then=lambda: setattr(client, "__class__", Other))

    client.on_tick_data_trade = first
    start(client, server)
    try:
        server.send(row.trade_frames(6))
        assert done.wait(WAIT), got
    finally:
        client.__class__ = cls
        if own is absent:
            del cls.on_tick_data_trade
        else:
            cls.on_tick_data_trade = own
    assert got == ["first", "second", "third", "fourth", "fifth", "fifth"]


def test_start_without_entitlement_or_server(row, client, settings, server, tmp_path):
    setattr(settings, f"auth_{row.key}", False)
    client.start()
    assert client._linkwell is not None and not client._linkwell.connected
    assert client.get_current_server() == (False, Error.MSG011)
    assert client.on_error.calls == [Error.MSG011]

    setattr(settings, f"auth_{row.key}", True)
    setattr(settings, f"{row.key}_default_serverip", None)
    client.on_error = Recorder()
    client.on_connected = Recorder()
    client.start()
    assert client.on_error.calls == ["不允許連線"]
    assert client.get_current_server() == (None, server.port)
    assert client.set_sever_by_name("main") == row.switch_results[1]
    client.on_connected.wait()
    server.wait_for(lambda: server.connects == 1)
    assert log_messages(row, client, tmp_path) == [
        "不允許連線", "set_severbyname main begin",
        f"connecting to server 127.0.0.1 {server.port}", "set_severbyname OK"]


def test_failed_application_callbacks_go_to_on_error(client, server):
    boom = RuntimeError("app failed")

    def fail():
        raise boom

    client.on_connected = fail
    client.start()
    server.wait_for(lambda: server.connects >= 1)
    assert client.on_error.wait(1) == [boom]
    # The guard itself: an unset callback is skipped, further arguments are passed on.
    got = []
    assert client._callback(None) is None
    assert client._callback(lambda *a: got.append(a), 1, "b") is None
    assert got == [(1, "b")]


def test_server_switch_leaves_one_connection_to_the_new_server(row, client, settings, server,
                                                              tmp_path):
    servers = getattr(settings, f"{row.key}_server_list")
    refused, switched = row.switch_results
    with QuoteServer() as other:
        servers["backup"] = server_entry("backup", other.port)
        start(client, server)
        row.subscribe(client)
        assert client.get_current_server() == ("127.0.0.1", server.port)
        assert client.get_server_list() is servers
        for name in ("nowhere", "backup "):    # names are not trimmed
            assert client.set_sever_by_name(name) == refused
        assert client.on_error.calls == ["查無主機"] * 2
        assert client.get_current_server() == ("127.0.0.1", server.port)

        assert client.set_sever_by_name("backup") == switched
        other.wait_for(lambda: row.registered(other))    # the subscription moved with it
        client.on_connected.wait(2)
        server.wait_for(lambda: not server.connections)
        assert len(other.connections) == 1
        assert client.get_current_server() == ("127.0.0.1", other.port)
        lines = log_messages(row, client, tmp_path)
    switch = lines.index("set_severbyname backup begin")
    assert lines[switch - 2:switch] == ["set_severbyname nowhere begin",
                                        "set_severbyname backup  begin"]
    assert lines[switch + 1:switch + 3] == [f"connecting to server 127.0.0.1 {other.port}",
                                            "set_severbyname OK"]


def test_an_item_too_long_for_a_frame_fails_like_any_request(row, client, server):
    # The frame's length field cannot hold it: the query and the subscription fail as any error
    # of their request does, reported and answered, with the packing error of the length field.
    start(client, server)
    too_long = "'H' format requires 0 <= number <= 65535"
    result, answer = row.ask_for(client, "2" * 70000)
    assert result.ok is False and type(result.error) is struct.error
    assert str(result.error) == too_long
    assert answer[0] is False and answer[1].endswith(too_long)
    assert len(client.on_error.calls) == 2
    assert all(call.endswith(too_long) for call in client.on_error.calls)
