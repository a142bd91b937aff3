"""The whole simulated broker answers as a broker does: snapshot queries from the values of its
market, report queries from what its order channels took and made, orders and amendments that a
broker refuses refused with an error answer that says why, and amendments of orders that are no
longer working refused, the order unchanged."""

import datetime

import pytest

from facade_helpers import facade, log_in  # noqa: F401
from helpers import Recorder
from korvex.trade.mondrel import DReplaceObject
from korvex.trade.veltrix import FReplaceObject
from trading_clients import CLIENTS, domestic_order, foreign_order

OWN = "1234567"
ES = ("CME", "ES", "202703")


@pytest.fixture
def sim():
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0, fills=True) as broker:
        yield broker


@pytest.fixture
def unfilled():
    """A simulated broker that leaves orders working."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as broker:
        yield broker


def online(k, sim, *names):
    log_in(k, (sim.url, sim.userid, sim.password), names)


def held(server):
    """How many registrations the live connections of a quote server hold."""
    return sum(len(kinds) for r in server.registrations() for kinds in r[1:])


# client, query, its arguments, the field naming the item, a field holding the last price
KNOWN = [
    ("pelquin", "query_tick_data_trade", ("TXFA7",), "prodid", "matchprice"),
    ("pelquin", "query_tick_data_trade", ("MXFAX7",), "prodid", "matchprice"),  # X code
    ("pelquin", "query_tick_data_high_low", ("TXFA7",), "prodid", None),
    ("pelquin", "query_tick_data_before_trade", ("TXFA7",), "prodid", None),
    ("pelquin", "query_tick_data_open", ("TXFA7",), "prodid", None),
    ("pelquin", "query_index_data", ("IDX01",), "indexid", "indexvalue"),
    ("pelquin", "query_tick_data_bid_offer", ("TXFA7",), "prodid", None),
    ("pelquin", "query_tick_data_before_bid_offer", ("TXFA7",), "prodid", None),
    ("orvane", "query_tick_data_trade", ES + ("", ""), "symbol", "lastprice"),
    ("orvane", "query_tick_data_bid", ES + ("", ""), "symbol", None),
    ("orvane", "query_tick_data_offer", ES + ("", ""), "symbol", None),
    ("orvane", "query_tick_data_implied", ES + ("", ""), "symbol", None),
    ("orvane", "query_tick_data_high_low", ES + ("", ""), "symbol", None),
    ("orvane", "query_tick_data_open_close", ES + ("", ""), "symbol", "Closing"),
    ("orvane", "query_tick_data_settle", ES + ("", ""), "symbol", "NewStl"),
    ("tessaly", "query_base_data", ("2330",), "stock_id", None),
    ("tessaly", "query_tick_data", ("2330",), "stock_id", "match_price"),
    ("tessaly", "query_tick_open_close", ("2330",), "stock_id", "close_price"),
    ("tessaly", "query_index_data", ("IX0001",), "index_id", "index_value"),
    ("tessaly", "query_otc_base_data", ("6488",), "stock_id", None),
    ("tessaly", "query_otc_tick_data", ("6488",), "stock_id", "match_price"),
    ("tessaly", "query_otc_tick_open_close", ("6488",), "stock_id", "close_price"),
    ("tessaly", "query_otc_index_data", ("IX0043",), "index_id", "index_value"),
]


def test_snapshot_queries_answer_the_last_values(facade, sim):  # noqa: F811
    k = facade
    online(k, sim, "pelquin", "orvane", "tessaly")
    for name in ("pelquin", "orvane", "tessaly"):
        getattr(k, name).timeoutinterval = 2  # a query left unanswered fails fast
    # Some items move before they are asked for (the stream runs on command here); IDX01 is
    # known to the market only because it is subscribed.
    assert k.pelquin.subscribe_trade_bid_offer("TXFA7") == (True, "")
    assert k.pelquin.subscribe_index_data("I", "IDX01") == (True, "")
    assert k.orvane.subscribe(*ES, "", "") == (True, "")
    assert k.tessaly.sub_stock("2330") == (True, "")
    for stem, n in (("pelquin", 5), ("orvane", 1), ("tessaly", 3)):
        server = sim.servers[stem]
        server.wait_for(lambda: held(server) >= n)
    for _ in range(3):
        sim.ticks.round()

    wrong = {}
    for client, method, args, names, price in KNOWN:
        r = getattr(getattr(k, client), method)(*args)
        item = args[1] if client == "orvane" else args[0]
        key = (args[0], args[1], args[2], "", "") if client == "orvane" else item
        if not (r.ok and r.error == "" and getattr(r.data, names) == item) or (
                price and getattr(r.data, price) != float(sim.ticks.last_price(key))):
            wrong[client, method, args] = r
    assert wrong == {}
    assert k.on_error.calls == []


# An item the market does not hold: the broker's answer without data, as each client reads it.
UNKNOWN = [
    ("pelquin", "query_tick_data_trade", ("ZZZA7",), (False, "查無資料")),
    ("pelquin", "query_tick_data_before_trade", ("ZZZA7",), (False, "查無資料")),
    ("pelquin", "query_tick_data_bid_offer", ("ZZZA7",), (True, "")),  # data None
    ("orvane", "query_tick_data_trade", ("CME", "ZZ", "202703", "", ""), (False, "timeout")),
    ("tessaly", "query_tick_data", ("9999",), (True, "")),  # a record of nothing
]


def test_snapshot_queries_of_an_unknown_item(facade, sim):  # noqa: F811
    k = facade
    online(k, sim, "pelquin", "orvane", "tessaly")
    k.pelquin.timeoutinterval = k.tessaly.timeoutinterval = 2
    k.orvane.timeoutinterval = 0.5  # its answer without data ends no wait
    got = {}
    for client, method, args, _ in UNKNOWN:
        r = getattr(getattr(k, client), method)(*args)
        empty = r.data is None or r.data.stock_id == ""
        got[client, method] = (r.ok, r.error, empty)
    assert got == {(c, m): (*want, True) for c, m, _, want in UNKNOWN}


TRADERS = [  # client, a new order of it, its amendment record
    ("kelmark", domestic_order, DReplaceObject),
    ("brostel", foreign_order, FReplaceObject),
]


def listed(result):
    """The order numbers of a report query's rows, once it answered."""
    assert (result.ok, result.error) == (True, "")
    return [o.orderno for o in result.data]


def hhmmss(text):
    return text.replace(":", "")


def shifted(text, seconds):
    t = datetime.datetime.strptime(hhmmss(text), "%H%M%S")
    return (t + datetime.timedelta(seconds=seconds)).strftime("%H%M%S")


@pytest.mark.parametrize("name, order_of, _", TRADERS, ids=[t[0] for t in TRADERS])
def test_report_queries_list_what_the_broker_did(facade, sim, name, order_of, _):  # noqa: F811
    k = facade
    online(k, sim, name)
    c = getattr(k, name)
    c.on_reply, c.on_match = Recorder(), Recorder()
    for qty in (2, 3):
        assert c.order(order_of(orderqty=qty)).issend
        c.on_match.wait(qty - 1)
    fills = c.on_match.wait(2)

    orders = c.query_reply(OWN, 0, "", "", "", "")
    assert (orders.ok, orders.error) == (True, "")
    assert [(o.orderno, o.orderqty, o.nomatchqty, o.statuscode) for o in orders.data] == [
        (f.orderno, q, q, "0000") for f, q in zip(fills, (2, 3))]
    first = orders.data[0]
    assert first.investoracno == OWN and first.networkid and first.seq
    matches = c.query_match(OWN, 0, "", "", "", "")
    assert [(m.orderno, m.matchqty, m.matchprice, m.matchseq) for m in matches.data] == [
        (f.orderno, f.matchqty, f.matchprice, f.matchseq) for f in fills]

    second, t = orders.data[1], first.ordertime
    later = shifted(t, 1)
    selected = {  # (num_of_query, network ids, times) -> the order numbers listed
        (1, "", "", "", ""): [first.orderno],
        (0, second.networkid, second.networkid, "", ""): [second.orderno],
        # Leading zeros are no digits of the number: 18 digits after them are read.
        (0, "0" * 12 + second.networkid, "0" + "9" * 18, "", ""): [second.orderno],
        (0, "", first.networkid, t, t): [first.orderno],
        (0, "", "", later, ""): [o.orderno for o in orders.data if hhmmss(o.ordertime) >= later],
    }
    assert {args: listed(c.query_reply(OWN, *args)) for args in selected} == selected
    m = matches.data[0]
    assert [x.orderno for x in c.query_match(OWN, 0, "", "", m.matchtime, m.matchtime).data
            ] == [f.orderno for f in fills if f.matchtime == m.matchtime]
    # Another account's reports are not listed; a bound the broker cannot read is refused.
    assert c.query_reply("7654321", 0, "", "", "", "").data == []
    for query, args, refused in UNREADABLE:
        bad = getattr(c, query)(OWN, *args)
        assert (bad.ok, bad.data) == (False, None), (query, args)
        assert "400" in str(bad.error) and refused in str(bad.error), (query, bad.error)


HUGE = "1" * 10000  # more digits than the interpreter turns into a number from a text
# A query, its arguments after the account, and the refusal's words about the value.
UNREADABLE = [
    ("query_match", (0, "", "", "9 o'clock", ""), "beginMatchTime \"9 o'clock\" is not a time"),
    ("query_reply", (0, HUGE, "", "", ""),
     f"networkid_st '{HUGE[:40]}'... (10000 characters) is not a network order number"),
    ("query_reply", (0, "", "1" + "0" * 18, "", ""), "networkid_ed '1" + "0" * 18 + "' is not"),
    ("query_match", (0, "00" + "9" * 19, "", "", ""), "networkid_st '00" + "9" * 19 + "' is not"),
    ("query_match", (HUGE, "", "", "", ""), "maxcount '111"),
]


AMENDMENTS = [  # replacetype, its further fields, the first words of the refusal
    ("4", {}, "刪單失敗"),
    ("5", {"orderqty": 1}, "減量失敗"),
    ("m", {"price": 19990, "ordertype": "M", "ordercondition": "I"}, "改價失敗"),
]


@pytest.mark.parametrize("name, order_of, replace_class", TRADERS, ids=[t[0] for t in TRADERS])
def test_amendments_of_a_filled_order_are_refused(facade, sim, name, order_of,  # noqa: F811
                                                   replace_class):
    k = facade
    online(k, sim, name)
    c = getattr(k, name)
    c.on_reply, c.on_match = Recorder(), Recorder()
    assert c.order(order_of(orderqty=2)).issend
    c.on_match.wait()
    kept = c.on_reply.wait(2)[-1]
    assert (kept.statuscode, kept.matchqty, kept.nomatchqty) == ("0004", 2, 0)
    price = kept.price
    terms = (price, "L", "R")  # price, type, condition: the order's own
    got = []
    for n, (kind, fields, _) in enumerate(AMENDMENTS, 3):
        sent = c.replace_order(replace_class(replacetype=kind, actno=OWN, orderno=kept.orderno,
                                             **fields))
        assert sent.issend, sent
        r = c.on_reply.wait(n)[-1]
        got.append((r.orderstatus.split(":")[0], r.statuscode, r.matchqty, r.nomatchqty,
                    r.delqty, (r.price, r.ordertype, r.ordercondition)))
    assert got == [(words, "9948", 2, 0, 0, terms) for _, _, words in AMENDMENTS]
    # The broker's reports say the same: each refusal, the order as it was, its price too.
    rows = c.query_reply(OWN, 0, "", "", "", "").data
    assert [(o.statuscode, o.orderqty, o.matchqty, o.nomatchqty, o.price) for o in rows] == [
        ("0000", 2, 0, 2, price)] + [("9948", 2, 2, 0, price)] * 3


# Orders a broker refuses: the fields that differ from a good order, the return code of the
# broker's error answer and what its text says was wrong.
REFUSED_ORDERS = [
    (dict(orderqty=-1), "E000101", "委託失敗:委託口數須為正整數(-1)"),
    (dict(orderqty=0), "E000101", "委託失敗:委託口數須為正整數(0)"),
    (dict(bs="X"), "E000102", "委託失敗:買賣別須為B或S(X)"),
    (dict(bs=None), "E000102", "委託失敗:買賣別須為B或S(None)"),  # the client sends its text
]
UNKNOWN_PRODUCTS = {
    "kelmark": [(dict(productid=""), "E000103", "委託失敗:未填商品代碼"),
                (dict(productid="ZZZA7"), "E000103", "委託失敗:無此商品(ZZZA7)")],
    "brostel": [(dict(symbol="ZZ"), "E000103", "委託失敗:無此商品(CME ZZ 202703)"),
                (dict(exchange="XYZ"), "E000103", "委託失敗:無此商品(XYZ ES 202703)")],
}


@pytest.mark.parametrize("name, order_of, _", TRADERS, ids=[t[0] for t in TRADERS])
def test_orders_the_broker_refuses(facade, unfilled, name, order_of, _):  # noqa: F811
    k = facade
    online(k, unfilled, name)
    c = getattr(k, name)
    c.on_reply = Recorder()
    cases = REFUSED_ORDERS + UNKNOWN_PRODUCTS[name]
    got = []
    for n, (fields, _, _) in enumerate(cases, 1):
        sent = c.order(order_of(**fields))
        assert sent.issend, sent
        r = c.on_reply.wait(n)[-1]
        got.append((r.seq == sent.seq, r.statuscode, r.orderstatus, r.nomatchqty))
    assert got == [(True, "9999", f"中台回覆錯誤:{code} {text}", 0) for _, code, text in cases]
    # A good order still works; the refused ones never became orders of the broker.
    assert c.order(order_of(orderqty=3)).issend
    kept = c.on_reply.wait(len(cases) + 1)[-1]
    assert (kept.statuscode, kept.nomatchqty) == ("0000", 3)
    rows = c.query_reply(OWN, 0, "", "", "", "").data
    assert [(o.orderno, o.statuscode) for o in rows] == [(kept.orderno, "0000")]


# Amendments of an order of 3 lots at the client's price P (type "L", condition "R"), in turn:
# the amendment's fields; then the order's status, working lots and terms (price, type,
# condition) once the broker has answered. A refused amendment leaves the order as it was; only
# its status tells of the refusal.
REFUSED_AMENDMENTS = [
    (dict(replacetype="5", orderqty=5),
     ("9999", "中台回覆錯誤:E000202 減量失敗:減量口數5大於剩餘口數3", 3, "P", "L", "R")),
    (dict(replacetype="5", orderqty=0),
     ("9999", "中台回覆錯誤:E000101 減量失敗:減量口數須為正整數(0)", 3, "P", "L", "R")),
    # A price change whose price was left at its default 0 is no limit price.
    (dict(replacetype="m"),
     ("9999", "中台回覆錯誤:E000104 改價失敗:改價價格須大於0(0)", 3, "P", "L", "R")),
    (dict(replacetype="m", price=-1, ordertype="M", ordercondition="I"),
     ("9999", "中台回覆錯誤:E000104 改價失敗:改價價格須大於0(-1)", 3, "P", "L", "R")),
    (dict(replacetype="5", orderqty=1), ("0001", "減量成功", 2, "P", "L", "R")),
    # A price change without type and condition keeps the order's own.
    (dict(replacetype="m", price=19990), ("0006", "改價成功", 2, 19990, "L", "R")),
    (dict(replacetype="m", price=0, ordertype="M", ordercondition="F"),
     ("9999", "中台回覆錯誤:E000104 改價失敗:改價價格須大於0(0)", 2, 19990, "L", "R")),
    (dict(replacetype="5", orderqty=1), ("0001", "減量成功", 1, 19990, "L", "R")),
]


@pytest.mark.parametrize("name, order_of, replace_class", TRADERS, ids=[t[0] for t in TRADERS])
def test_amendments_the_broker_refuses(facade, unfilled, name, order_of,  # noqa: F811
                                       replace_class):
    k = facade
    online(k, unfilled, name)
    c = getattr(k, name)
    c.on_reply = Recorder()
    assert c.order(order_of(orderqty=3)).issend
    kept = c.on_reply.wait()[0]
    price, amend = kept.price, dict(actno=OWN, orderno=kept.orderno)
    got = []
    for n, (fields, _) in enumerate(REFUSED_AMENDMENTS, 2):
        sent = c.replace_order(replace_class(**amend, **fields))
        assert sent.issend, sent
        assert c.on_reply.wait(n)[-1] is kept
        got.append((kept.statuscode, kept.orderstatus, kept.nomatchqty, kept.price,
                    kept.ordertype, kept.ordercondition))
    assert got == [tuple(price if v == "P" else v for v in want)
                   for _, want in REFUSED_AMENDMENTS]
    assert kept.opencloseflag == "0"
    # The broker's reports say the same; the refusals are no reports of the order.
    terms = ("L", "R", "0")  # order type, condition, open/close flag
    rows = c.query_reply(OWN, 0, "", "", "", "").data
    assert [(o.statuscode, o.nomatchqty, o.price, o.ordertype, o.ordercondition,
             o.opencloseflag) for o in rows] == [
        ("0000", 3, price, *terms), ("0001", 2, price, *terms), ("0006", 2, 19990, *terms),
        ("0001", 1, 19990, *terms)]


def refusal_of(server, change, how):
    """The broker's refusal of the amendment request `change`, which it held: an error answer,
    or an error report that repeats the order's last report."""
    from sim.order_server import BAD_PRICE, CHANNELS, reject_frame

    why = "改價失敗:價格超出漲跌停"
    if how == "error answer":
        return reject_frame(change.seq, BAD_PRICE, why)
    report = dict(server.orders[change.fields["orderno"]].report, exectype="8",
                  statuscode="9948", orderstatus=why)
    if "oriseq" in report:  # the domestic report names the request it answers
        report["oriseq"] = change.seq
    return CHANNELS[change.function].reply(change.seq, **report)


@pytest.mark.parametrize("how", ["error answer", "error report"])
@pytest.mark.parametrize("name, order_of, replace_class", TRADERS, ids=[t[0] for t in TRADERS])
def test_a_change_refused_after_a_later_reduction_was_taken(facade, unfilled, name,  # noqa: F811
                                                            order_of, replace_class, how):
    """A price change and a reduction pending at once; the broker takes the reduction, then
    refuses the change: the order takes the reduction and its price again. (The domestic
    reports carry the order's price, so there the reduction's report puts it back too.)"""
    k = facade
    online(k, unfilled, name)
    c = getattr(k, name)
    c.on_reply = Recorder()
    server = unfilled.servers[name]
    held = []

    def answer(req):  # the change waits for its answer; the rest are answered as they come
        if req.fields["exectype"] == "m":
            held.append(req)
            return []
        return server.default_reports(req)

    assert c.order(order_of(orderqty=3)).issend
    kept = c.on_reply.wait()[0]
    price, amend = kept.price, dict(actno=OWN, orderno=kept.orderno)
    server.answer = answer
    assert c.replace_order(replace_class(**amend, replacetype="m", price=19990, ordertype="M",
                                         ordercondition="I")).issend
    assert c.replace_order(replace_class(**amend, replacetype="5", orderqty=1)).issend
    assert c.on_reply.wait(2)[-1] is kept
    assert kept.nomatchqty == 2
    server.send(refusal_of(server, held[0], how))
    assert c.on_reply.wait(3)[-1] is kept
    assert (kept.statuscode, kept.nomatchqty, kept.price, kept.ordertype,
            kept.ordercondition) == ("9999" if how == "error answer" else "9948", 2, price,
                                     "L", "R")


# Reductions of an order of 3 lots, after `filled` of them were filled: the new order's
# fields, the lots filled, the lots of each reduction, and the status code each client gives
# the last one. A reduction by every working lot ends a domestic order as a cancel unless it
# had fills and rests for the day ("R"); abroad it stays a reduction.
REDUCTIONS = {
    "all working, no fills": ({}, 0, (1, 2), {"kelmark": "0002", "brostel": "0001"}),
    "all working after a fill": ({}, 1, (2,), {"kelmark": "0001", "brostel": "0001"}),
    "all working after a fill, not resting": ({"ordercondition": "I"}, 1, (2,),
                                              {"kelmark": "0002", "brostel": "0001"}),
}
FILLS = {row.name: (row.fill_frame, row.fill_fields) for row in CLIENTS}


@pytest.mark.parametrize("name, order_of, replace_class", TRADERS, ids=[t[0] for t in TRADERS])
@pytest.mark.parametrize("case", REDUCTIONS)
def test_report_queries_give_the_status_the_live_report_gave(facade, unfilled, name, order_of,
                                                             replace_class, case):  # noqa: F811
    fields, filled, reductions, last = REDUCTIONS[case]
    k = facade
    online(k, unfilled, name)
    c = getattr(k, name)
    c.on_reply = Recorder()
    assert c.order(order_of(orderqty=3, **fields)).issend
    kept = c.on_reply.wait()[0]
    live = [(kept.statuscode, kept.orderstatus)]
    if filled:
        frame, product = FILLS[name]
        unfilled.servers[name].send(frame(kept.seq, orderno=kept.orderno, investoracno=OWN,
                                          matchqty=filled, befsqty=3, cumqty=filled,
                                          **product))
        c.on_reply.wait(2)
    for qty in reductions:
        seen = len(c.on_reply.calls)
        assert c.replace_order(replace_class(replacetype="5", actno=OWN, orderno=kept.orderno,
                                             orderqty=qty)).issend
        assert c.on_reply.wait(seen + 1)[-1] is kept
        live.append((kept.statuscode, kept.orderstatus))
    assert live[-1][0] == last[name] and kept.nomatchqty == 0
    rows = c.query_reply(OWN, 0, "", "", "", "").data
    assert [(o.statuscode, o.orderstatus) for o in rows] == live


@pytest.mark.parametrize("name, order_of, replace_class", TRADERS, ids=[t[0] for t in TRADERS])
def test_amendment_of_an_order_the_broker_does_not_know(facade, name, order_of,  # noqa: F811
                                                        replace_class):
    """The order book outlives a logout; a broker that never took the order refuses to
    amend it."""
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as first:
        online(k, first, name)
        c = getattr(k, name)
        c.on_reply = Recorder()
        assert c.order(order_of()).issend
        kept = c.on_reply.wait()[0]
        k.logout()
    with WholeBroker(tick_rate=0) as other:
        online(k, other, name)
        c.on_reply = Recorder()
        sent = c.replace_order(replace_class(replacetype="4", actno=OWN, orderno=kept.orderno))
        assert sent.issend, sent
        assert c.on_reply.wait()[0] is kept
    assert (kept.statuscode, kept.orderstatus) == (
        "9999", f"中台回覆錯誤:E000201 刪單失敗:查無此委託({kept.orderno})")


BAD_TEXT = "\U0001F600"  # nothing Big5 can write


@pytest.fixture
def streaming():
    """A simulated broker whose market streams ticks on its own."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=20) as broker:
        yield broker


def test_an_item_the_stock_channel_cannot_write_is_refused(facade, streaming,  # noqa: F811
                                                           caplog):
    """The stock channel speaks Big5: a subscription of an item it cannot write is refused
    and logged, a query of it gets the answer for an item without data, and every channel
    streams on."""
    k = facade
    online(k, streaming, "pelquin", "orvane", "tessaly")
    ticks = {"pelquin": Recorder(), "orvane": Recorder(), "tessaly": Recorder()}
    k.pelquin.on_tick_data_trade = ticks["pelquin"]
    k.orvane.on_tick_data_trade = ticks["orvane"]
    k.tessaly.on_tick_data = ticks["tessaly"]
    # The futures channel streams the item (its frames are UTF-8), so the market holds it.
    assert k.pelquin.subscribe_trade_bid_offer(BAD_TEXT) == (True, "")
    assert k.orvane.subscribe(*ES, "", "") == (True, "")
    assert ticks["pelquin"].wait()[0].prodid == BAD_TEXT
    assert k.tessaly.sub_stock(BAD_TEXT) == (True, "")  # no answer tells the client
    k.tessaly.timeoutinterval = 2
    r = k.tessaly.query_tick_data(BAD_TEXT)
    assert (r.ok, r.error, r.data.stock_id) == (True, "", "")

    assert k.tessaly.sub_stock("2330") == (True, "")
    assert ticks["tessaly"].wait()[0].stock_id == "2330"
    for recorder in ticks.values():
        recorder.wait(len(recorder.calls) + 1)
    assert all(t.stock_id == "2330" for t in ticks["tessaly"].calls)
    # Refused: the three registrations of the stock's kinds, and the query.
    refusals = [r.getMessage() for r in caplog.records if r.name == "sim.stock"]
    assert len(refusals) == 4 and all(repr(BAD_TEXT) in m for m in refusals), refusals
    assert k.on_error.calls == []


@pytest.mark.parametrize("name, order_of, replace_class", TRADERS, ids=[t[0] for t in TRADERS])
def test_requests_the_order_channel_cannot_write_are_refused(facade, unfilled, name,  # noqa: F811
                                                             order_of, replace_class):
    """Reports are Big5: an order or amendment whose text a report would repeat and Big5
    cannot write is refused with an error answer, and the connection goes on."""
    k = facade
    online(k, unfilled, name)
    c = getattr(k, name)
    c.on_reply = Recorder()
    sent = c.order(order_of(subactno="é"))
    assert sent.issend, sent
    refused = c.on_reply.wait()[0]
    assert (refused.seq, refused.statuscode, refused.orderstatus) == (
        sent.seq, "9999", "中台回覆錯誤:E000105 委託失敗:subact含Big5無法表示的字元")

    assert c.order(order_of()).issend
    kept = c.on_reply.wait(2)[-1]
    assert kept.statuscode == "0000"
    price = kept.price
    amend = dict(replacetype="m", actno=OWN, orderno=kept.orderno, price=19990)
    assert c.replace_order(replace_class(**amend, ordercondition="é")).issend
    assert c.on_reply.wait(3)[-1] is kept
    assert (kept.statuscode, kept.orderstatus, kept.price, kept.ordercondition) == (
        "9999", "中台回覆錯誤:E000105 改價失敗:ordercondition含Big5無法表示的字元", price, "R")
    assert c.replace_order(replace_class(**amend)).issend
    assert c.on_reply.wait(4)[-1] is kept
    assert (kept.statuscode, kept.price) == ("0006", 19990)
    assert k.on_error.calls == []
