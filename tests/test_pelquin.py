"""The domestic futures quote client against the simulated quote server; what it does alike
with the other quote clients is in test_quote_clients.py."""

import threading

import pytest

from korvex.core.common import Common
from korvex.core.error import Error
from korvex.quote.mondrel import (DIndexData, DTickDataBeforeBidOffer, DTickDataBidOffer,
                                  DTickDataHighLow, DTickDataTrade)
from korvex.quote.pelquin import Format, Pelquin
from sim import quote as simq
from sim.quote import QuoteServer

from helpers import WAIT, Recorder
from quote_helpers import client_fixtures, logged_in, start

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
BOOK = ["TXFA4", "090001"] + ["17000", "1"] * 5 + ["17001", "2"] * 5

server, settings, client = client_fixtures(QuoteServer, Pelquin, "pelquin",
                                           pelqiun_max_reg_counts=10)


# ---- codes ----------------------------------------------------------------------------------

def test_format_codes():
    assert [Format.I020, Format.I021, Format.I022, Format.I023, Format.I060, Format.I080,
            Format.I082] == ["20", "21", "22", "23", "60", "80", "82"]
    assert [Format.X010, Format.X020, Format.X021, Format.X060, Format.X080] == \
        ["X010", "X020", "X021", "X060", "X080"]
    assert Format.I020_HEAD == {"21", "51"} and Format.I060_HEAD == {"15"}
    assert Format.I080_HEAD == {"22", "52"} and Format.I082_HEAD == {"28", "58"}


# ---- connection: log-in, replay, reports ---------------------------------------------------

def test_connect_frame_then_replay_in_kind_order_after_every_connect(client, server):
    start(client, server)
    first = server.connections[-1]
    assert first.frames[0].head == simq.HEAD_CONNECTING and first.frames[0].userid == "U123"
    assert first.frames[0].body == b""

    assert client.subscribe_trade_bid_offer("TXFA4") == (True, "")
    assert client.subscribe_trade_bid_offer("MXFAX4") == (True, "")  # X product
    assert client.subscribe_high_low("TXFAx4") == (True, "")         # X product, lower case
    assert client.subscribe_open("MXFAX4") == (True, "")             # no X code for 023
    assert client.subscribe_index_data("Z", "IDX01") == (True, "")
    assert client.subscribe_index_data("Z", "IDXXX1") == (True, "")  # X index
    server.wait_for(lambda: len(first.frames) >= 1 + 4 + 2 + 1 + 1 + 1 + 1)

    server.drop()
    start_connects = server.connects
    server.wait_for(lambda: server.connects > start_connects)
    client.on_connected.wait(2)
    conn = server.connections[-1]
    server.wait_for(lambda: len(conn.frames) >= 13)
    assert conn.frames[0].head == simq.HEAD_CONNECTING
    kind = Common.get_productkind
    got = [(r.request.head, r.request.type, r.request.kind, r.request.productid, r.request.joined)
           for r in conn.frames[1:]]
    reg = simq.REG_ITEM
    assert got == [
        (reg, "20", kind("TXFA4"), "TXFA4", False),
        (reg, "X020", kind("MXFAX4"), "MXFAX4", True),
        (reg, "X021", kind("TXFAx4"), "TXFAx4", True),
        (reg, "22", kind("TXFA4"), "TXFA4", False),
        (reg, "22", kind("MXFAX4"), "MXFAX4", False),
        (reg, "23", kind("MXFAX4"), "MXFAX4", False),
        (reg, "60", kind("IDX01"), "IDX01", False),   # the kind of the id, not the one given
        (reg, "X060", kind("IDXXX1"), "IDXXX1", True),
        (reg, "80", kind("TXFA4"), "TXFA4", False),
        (reg, "X080", kind("MXFAX4"), "MXFAX4", True),
        (reg, "82", kind("TXFA4"), "TXFA4", False),
        (reg, "82", kind("MXFAX4"), "MXFAX4", False),
    ]
    assert {r.request.function for r in conn.frames[1:] if r.request.joined} == {"KVX"}


def test_replay_failure_stops_where_it_failed(client, server):
    start(client, server)
    client.subscribe_high_low("TXFA4")
    client.i021_subscribes.append(None)       # an entry that cannot be registered
    client.subscribe_open("TXFA4")
    before = server.wait_for(lambda: len(server.received) >= 3 and len(server.received))
    server.drop()
    errors = client.on_error.wait(1)
    assert errors[0].startswith("linkwell_on_connected -Exception ")
    # The connection of the failed replay is shut down; the next one fails the same way.
    server.wait_for(lambda: server.connects >= 3)
    assert [(f.head, f.request and f.request.type) for f in server.received[before:][:3]] == [
        (simq.HEAD_CONNECTING, None), (simq.REG_ITEM, "21"), (simq.HEAD_CONNECTING, None)]
    assert len(client.on_connected.calls) == 1    # not raised for the failed replay


def test_second_start_retires_the_first_session(client, server):
    start(client, server)
    first = client._linkwell
    start(client, server, connects=2)
    assert client._linkwell is not first and not first.enabled
    server.wait_for(lambda: len(server.connections) == 1)


# ---- inbound replies and pushes ------------------------------------------------------------

def test_push_packages_reach_their_callbacks_in_order(client, server):
    got = Recorder()
    client.on_tick_data_trade = got
    client.on_index_data = got
    client.on_tick_data_bid_offer = got
    client.on_tick_data_before_bid_offer = got
    start(client, server)
    server.push([("21", TRADE), ("15", ["IDX01", "090001", "21000.25"]), ("XX99", ["ignored"]),
                 ("52", BOOK), ("28", BOOK), "55@not@delivered", "21"])
    calls = got.wait(4)
    assert [type(r) for r in calls] == [DTickDataTrade, DIndexData, DTickDataBidOffer,
                                        DTickDataBeforeBidOffer]
    assert calls[0] == DTickDataTrade(TRADE)
    assert (calls[1].indexid, calls[1].indexvalue) == ("IDX01", 21000.25)
    assert (calls[2].bidprice1, calls[2].offerqty5) == (17000.0, 2)
    # The end character that closes the last field is not part of its value.
    server.push([("21", TRADE)])
    assert got.wait(5)[4].matchtotalqty == 120
    server.push([("21", TRADE)], first="")
    server.send(simq.frame(simq.HEAD_REAL, "no packages"))
    server.push([("21", TRADE)])
    assert len(got.wait(7)) == 7
    assert client.on_error.calls == []


def test_records_of_many_products_keep_their_own_texts(client, server):
    # more products than the record texts are kept for, in two rounds, with texts that are
    # never kept (not ASCII, too long)
    got = Recorder()
    client.on_tick_data_trade = got
    client.on_tick_data_bid_offer = got
    start(client, server)
    ids = [f"P{i:04d}" for i in range(150)] + ["台指期", "L" * 40]
    sent = [(pid, f"0900{i % 60:02d}") for _ in range(2) for i, pid in enumerate(ids)]
    for pid, at in sent:
        server.push([("21", [pid, at] + TRADE[2:]), ("22", [pid, at] + BOOK[2:])])
    calls = got.wait(2 * len(sent))
    assert [(r.prodid, r.matchtime) for r in calls] == [t for t in sent for _ in range(2)]
    assert all(r == DTickDataBidOffer([r.prodid, r.matchtime] + BOOK[2:]) for r in calls[1::2])


def test_bad_package_costs_only_itself(client, server):
    got = Recorder()

    def trade(record):
        if record.prodid == "RAISE":
            raise ValueError("callback failed")
        got(record)

    client.on_tick_data_trade = trade
    start(client, server)
    bad_number = ["TXFA4", "090001", "n/a", "1", "1"]
    server.push([("21", ["RAISE"] + TRADE[1:]), ("21", bad_number), "", ("21", TRADE[:3]),
                 ("21", TRADE)])
    assert got.wait(1) == [DTickDataTrade(TRADE)]
    errors = client.on_error.wait(4)
    assert all(e.startswith("linkwell_on_message -Exception ") for e in errors)
    assert "callback failed" in errors[0] and "n/a" in errors[1]
    # the next frame is handled as usual
    server.push([("51", TRADE)])
    assert len(got.wait(2)) == 2


def test_reply_pieces_complete_into_their_queues(client, server):
    start(client, server)
    pieces = [
        simq.reply_piece("25", ["TXFA4", "1", "17100", "16900"]),    # 021 data
        simq.reply_piece("21", TRADE),                               # 020 data
        simq.reply_piece("51", ["TXFA4", "2", "17002", "1", "121"]),  # 020 data, replaces
        simq.reply_piece("X010", ["TXFA4"]),                         # no kind
        simq.reply_piece("51"),                                      # 020 end
        simq.reply_piece("X021", ["MXFAX4", "3", "5", "4"]),         # 021 data, replaces
        simq.reply_piece("55"),                                      # 021 end
        simq.reply_piece("27"),                                      # 022 end without data
        simq.frame(simq.HEAD_QUERY, ""),                           # no kind
    ]
    for p in pieces:
        server.send(p)
    assert client.i020_queue.get(timeout=WAIT) == DTickDataTrade(
        ["TXFA4", "2", "17002", "1", "121"])
    assert client.i021_queue.get(timeout=WAIT) == DTickDataHighLow(["MXFAX4", "3", "5", "4"])
    assert client.i022_queue.get(timeout=WAIT) is None
    assert client.i020_temp is None and client.i021_temp is None
    server.send(simq.reply_piece("15", ["IDX01", "1", "2"]))
    server.send(simq.frame(simq.HEAD_QUERY, b"26\xff\xfe@x"))
    errors = client.on_error.wait(1)
    assert errors[0].startswith("linkwell_on_message -Exception ") and "utf-8" in errors[0]
    assert client.i060_temp == DIndexData(["IDX01", "1", "2"])
    assert client.i023_temp is None


# ---- snapshot queries ----------------------------------------------------------------------

QUERIES = [
    # method, request code, reply code, record fields
    ("query_tick_data_trade", "20", "21", TRADE),
    ("query_tick_data_high_low", "21", "25", ["TXFA4", "1", "2", "3"]),
    ("query_tick_data_before_trade", "22", "57", TRADE),
    ("query_tick_data_open", "23", "26", ["TXFA4", "1", "2"]),
    ("query_index_data", "60", "15", ["IDX01", "1", "2"]),
    ("query_tick_data_bid_offer", "80", "22", BOOK),
    ("query_tick_data_before_bid_offer", "82", "58", BOOK),
]


@pytest.mark.parametrize("method, code, reply, fields", QUERIES)
def test_query_answers(client, server, method, code, reply, fields):
    start(client, server)
    server.answer(code, "TXFA4", [(reply, ["old"] + fields[1:]), (reply, fields), (reply, None)])
    r = getattr(client, method)("TXFA4")
    assert (r.ok, r.error) == (True, "") and r.data == type(r.data)(fields)
    assert type(r).__name__ == type(r.data).__name__ + "Response"

    server.answer(code, "EMPTY", [(reply, None)])
    r = getattr(client, method)("EMPTY")
    empty_ok = method == "query_tick_data_bid_offer"
    assert (r.ok, r.error, r.data) == (empty_ok, "" if empty_ok else "查無資料", None)
    assert client.on_error.calls == []


def test_close_ends_a_query_waiting_for_its_answer(client, server):
    start(client, server)
    client.timeoutinterval = 30
    results = []
    asking = threading.Thread(target=lambda: results.append(
        client.query_tick_data_high_low("TXFA4")))
    asking.start()
    server.wait_for(lambda: server.requests(simq.HEAD_QUERY))
    client.close()
    asking.join(WAIT)
    assert not asking.is_alive()
    assert [(r.ok, r.error, r.data) for r in results] == [(False, Error.MSG011, None)]
    assert client.on_error.calls == [Error.MSG011]


def test_query_requests_and_refusals(client, server):
    start(client, server)
    server.answer("X020", "TXFAx4", [("X020", TRADE), ("X020", None)])
    assert client.query_tick_data_trade("TXFAx4").ok
    server.answer("23", "MXFAX4", [("26", ["MXFAX4", "1", "2"]), ("26", None)])
    assert client.query_tick_data_open("MXFAX4").ok
    queries = server.requests(simq.HEAD_QUERY)
    assert [(q.type, q.joined) for q in queries] == [("X020", True), ("23", False)]

    r = client.query_tick_data_trade("TX\x01A4")
    assert r.ok is False and isinstance(r.error, ValueError)
    assert client.on_error.calls[-1].startswith("query_tickdatatrade -Exception ")

    server.refuse()
    server.drop()
    client.on_disonnected = Recorder()
    client.on_disonnected.wait()
    r = client.query_index_data("IDX01")
    assert (r.ok, r.error, r.data) == (False, Error.MSG014, None)
    assert len(server.requests(simq.HEAD_QUERY)) == 2


# ---- subscriptions -------------------------------------------------------------------------

@pytest.mark.parametrize("productid, code", [
    ("TXFAx4", "X021"),     # fifth character x: X product
    ("TXFAX", "21"),        # five characters: never an X product
    ("XTFAA4", "21"),       # X elsewhere
    ("臺指期X貨", "21"),     # five characters, counted as characters
    ("臺指期貨X1", "X021"),
])
def test_x_products_by_their_fifth_character(client, server, productid, code):
    start(client, server)
    assert client.subscribe_high_low(productid) == (True, "")
    request = server.wait_for(lambda: server.requests(simq.REG_ITEM))[0]
    assert (request.type, request.productid) == (code, productid)


def test_a_control_character_in_any_text_of_a_subscription_is_refused(client, server):
    start(client, server)
    for call, name in [(lambda: client.subscribe_index_data("T\0X", "IDX01"), "kind"),
                       (lambda: client.unsubscribe_index_data("T\x01X", "IDX01"), "kind"),
                       (lambda: client.subscribe_index_data("TXF", "ID\0X01"), "index"),
                       (lambda: client.subscribe_high_low("TX\0A4"), "productid")]:
        ok, text = call()
        assert not ok and text.endswith(f" {name} holds a control character"), text
    assert client.get_subscribe_index_data() == [] and server.requests(simq.REG_ITEM) == []


def test_subscriptions_capacity_duplicates_and_unsubscribe(client, settings, server):
    settings.pelqiun_max_reg_counts = 2
    start(client, server)
    assert client.subscribe_high_low("TXFA4") == (True, "")
    assert client.subscribe_high_low("TXFA4") == (True, "")   # again: one entry, frame resent
    assert client.subscribe_high_low("MXFA4") == (True, "")
    assert client.subscribe_high_low("TXFB4") == (False, Error.MSG013)
    assert client.subscribe_high_low("TXFA4") == (False, Error.MSG013)
    assert client.get_subscribe_highlow() == ["TXFA4", "MXFA4"]
    assert client.unsubscribe_high_low("NEVER") == (True, "")
    assert client.unsubscribe_high_low("TXFA4") == (True, "")
    assert client.subscribe_high_low("TXFB4") == (True, "")
    assert client.get_subscribe_highlow() == ["MXFA4", "TXFB4"]
    assert client.on_error.calls == [Error.MSG013, Error.MSG013]

    assert client.subscribe_trade_bid_offer("MXFAX4") == (True, "")
    assert client.unsubscribe_trade_bid_offer("MXFAX4") == (True, "")
    assert client.subscribe_index_data("Z", "IDX01") == (True, "")
    assert client.unsubscribe_index_data("Z", "IDX01") == (True, "")
    server.wait_for(lambda: len(server.requests()) == 12)
    got = [(r.head, r.type, r.kind, r.productid) for r in server.requests()]
    reg, unreg, kind = simq.REG_ITEM, simq.UNREG_ITEM, Common.get_productkind
    assert got == [
        (reg, "21", kind("TXFA4"), "TXFA4"), (reg, "21", kind("TXFA4"), "TXFA4"),
        (reg, "21", kind("MXFA4"), "MXFA4"), (unreg, "21", kind("NEVER"), "NEVER"),
        (unreg, "21", kind("TXFA4"), "TXFA4"), (reg, "21", kind("TXFB4"), "TXFB4"),
        (reg, "X020", kind("MXFAX4"), "MXFAX4"), (reg, "X080", kind("MXFAX4"), "MXFAX4"),
        (unreg, "X020", kind("MXFAX4"), "MXFAX4"), (unreg, "X080", kind("MXFAX4"), "MXFAX4"),
        (reg, "60", "Z", "IDX01"), (unreg, "60", "Z", "IDX01")]
    assert client.i080_subscribes == client.i022_subscribes == client.i082_subscribes == []
    assert client.get_subscribe_index_data() == []


def test_subscribe_before_the_first_connect_fails_cleanly(client, settings, server):
    server.refuse()
    settings.pelquin_default_serverport = server.port
    client.on_disonnected = Recorder()
    client.start()
    # The refused connect is reported at once, as the first failure of the client's life; it
    # must not land after the subscription's report. Until the failure is known, the
    # connection counts as being opened, and a subscription is only recorded.
    client.on_disonnected.wait(1)
    r = client.subscribe_high_low("TXFA4")
    assert r[0] is False and r[1].startswith("註冊發生失敗 ")
    assert client.on_error.calls[-1].startswith("subscribe_highlow -Exception ")
    assert client.i021_subscribes == []


# ---- through login -------------------------------------------------------------------------

def test_login_starts_the_client_and_ticks_follow_registrations(server, tmp_path, monkeypatch):
    with logged_in(server, "pelquin", tmp_path, monkeypatch) as k:
        got = Recorder()
        k.pelquin.on_tick_data_trade = got
        assert server.tick("20", "TXFA4", [("21", TRADE)]) is False
        assert k.pelquin.subscribe_trade_bid_offer("TXFA4") == (True, "")
        server.wait_for(lambda: server.registered.get(("82", "TXFA4")))
        assert server.tick("20", "TXFA4", [("21", TRADE)]) is True
        assert got.wait(1) == [DTickDataTrade(TRADE)]
    assert k.pelquin.get_subscribe_trade_bid_offer() == []


class Subscribing(list):
    """A subscription list of the application's whose append first subscribes again, on the same
    thread, while the client's log-in gate is held."""

    def __init__(self, again):
        super().__init__()
        self.again, self.inner = again, []

    def append(self, item):
        if not self.inner:
            self.inner.append(self.again())
        super().append(item)


def test_a_subscription_made_under_its_own_threads_gate_is_refused_at_once(client, server):
    start(client, server)
    held = client.i021_subscribes = Subscribing(lambda: client.subscribe_high_low("MXFA4"))
    results = []
    outer = threading.Thread(target=lambda: results.append(client.subscribe_high_low("TXFA4")),
                             daemon=True)
    outer.start()
    outer.join(WAIT)  # the thread must not wait for the gate it holds
    assert results == [(True, "")]
    [(ok, text)] = held.inner
    assert not ok and "a subscription refused: made inside another one on the same thread" in text
    assert client.subscribe_high_low("MXFA4") == (True, "")  # the gate was let go
    assert client.get_subscribe_highlow() == ["TXFA4", "MXFA4"]
