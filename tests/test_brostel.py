"""The foreign trading client through login, against the simulated order server and web API."""

import pytest

import korvex.trade.brostel as brostel_module
from korvex.core.error import Error
from korvex.trade.brostel import Brostel
from korvex.trade.lomere import Lomere
from korvex.trade.veltrix import FMatchReply, FOrderReply, FReplaceObject
from sim import trade
from sim.broker import USERID
from sim.http import Reply
from sim.order_server import foreign_match_frame, foreign_reply_frame, reject_frame

from facade_helpers import workdir  # noqa: F401
from helpers import Recorder
import trade_helpers as shared
from trade_helpers import BARRED, OWN, boom, cert, messages  # noqa: F401
from trading_clients import BROSTEL, trading_fixtures
from trading_clients import foreign_order as order_of

RELAY = BROSTEL.relay

# A two-leg spread: futures first leg, option second leg.
SPREAD = dict(symbol2="ES", maturitymonthyear2="202706", putorcall2="C", strikeprice2="5100",
              side2="S")


client, server, broker, trader = trading_fixtures(BROSTEL)


# ---- the class, set-up, servers, shutdown ------------------------------------------------------

def test_class_declaration():
    assert brostel_module.__doc__ == "外期交易\n    負責下單,改單,回報接收,回報查詢\n"
    assert Brostel.__doc__ is None and Brostel.__module__ == "korvex.trade.brostel"
    names = [n for n in vars(Brostel) if n.isupper()]
    assert names == [n for n in vars(Lomere) if n.isupper()] and len(names) == 36
    assert all(getattr(Brostel, n) == getattr(Lomere, n) for n in names)
    assert (Brostel.ERR2, Brostel.ODRMEDIA, Brostel.ERR1_CODE) == \
        ("尚未開盤,委託傳送失敗", "", "ERR1")
    assert Brostel.__annotations__ == {
        "on_error": "Optional[Callable[[Any, Any], None]]",
        "on_connected": "Optional[Callable[[Any, Any], None]]",
        "on_disonnected": "Optional[Callable[[Any, Any], None]]",
        "on_reply": "Optional[Callable[[Any, FOrderReply], None]]",
        "on_match": "Optional[Callable[[Any, FMatchReply], None]]"}
    # the callbacks are declared only: each client object holds its own five, none at first
    callbacks = list(Brostel.__annotations__)
    assert not [n for n in callbacks if n in vars(Brostel)]
    assert {n: vars(Brostel())[n] for n in callbacks} == dict.fromkeys(callbacks)
    # the names of its imports travel with it
    assert brostel_module.FOrderReply is FOrderReply and brostel_module.Lomere is Lomere
    for name in ("Linkwell", "Raw", "ServiceSpec", "QuoteSpec", "HttpClient", "BackgroundLogger",
                 "Common", "Limiter", "Error", "Sign", "FOrderResponse", "FQueryMatchResponse"):
        assert hasattr(brostel_module, name), name
    assert Brostel.order.__doc__.splitlines()[0] == "下單"
    assert Brostel.query_match.__doc__.splitlines()[0] == "查詢成交回報"


def test_connection_events_after_close_are_dropped(trader, server):
    trader.online()
    bs = trader.bs
    trader.k.logout()
    before = (len(trader.reports), len(bs.on_disonnected.calls), len(bs.on_reply.calls))
    bs._linkwell_on_connected("recv connected")
    bs._linkwell_on_error(OSError("late"))
    bs._linkwell_on_disconnected("disonnected")
    bs._linkwell_on_message(foreign_reply_frame("", exectype="0", orderno="L1",
                                                investoracno=OWN))
    assert (len(trader.reports), len(bs.on_disonnected.calls), len(bs.on_reply.calls)) == before
    assert "L1" not in bs._replylogic._ordernoData and server.connects == [USERID]


# ---- new orders --------------------------------------------------------------------------------

def test_new_order_on_the_wire_and_its_report(trader):
    trader.online()
    bs = trader.bs
    obj = order_of(note="mine", stopprice=4990.5)
    r = bs.order(obj)
    assert (r.issend, r.errorcode, r.errormsg, r.note, r.seq) == \
        (True, "", "", "mine", "123450004")
    sent = trader.sent(1)[0]
    assert sent == {
        "exectype": "0", "orderno": "", "productkind": "1", "brokerid": "F002000",
        "investoracno": OWN, "subact": "S1", "exchange": "CME", "symbol": "ES",
        "maturitymonthyear": "202703", "putorcall": "F", "strikeprice": "", "side1": "B",
        "symbol2": "", "maturitymonthyear2": "", "putorcall2": "", "strikeprice2": "", "side2": "",
        "bs": "B", "ordertype": "L", "price": "5000.25", "stopprice": "4990.5", "orderqty": "2",
        "ordercondition": "R", "opencloseflag": "0", "ae": "", "odrsrc": "s", "odrmedia": "",
        "order_src": "A", "infor_src": "999", "device": "", "pricebase": "0", "tradedate": "",
        "ip": "", "id": "N", "oridata": "", "signdata": "", "note": "", "op": "", "aeflag": "0",
        "loginid": USERID}
    rec = bs.on_reply.wait()[0]
    assert isinstance(rec, FOrderReply)
    assert (rec.orderno, rec.seq, rec.orderstatus, rec.statuscode, rec.nomatchqty) == \
        ("F0001", "123450004 ", Brostel.ORDERED, Brostel.ORDERED_CODE, 2)  # as received
    assert bs._replylogic._ordernoData["F0001"] is rec
    lines = messages(trader.client_log())
    assert f"order {obj} begin" in lines
    assert any(line.startswith("order -seq 123450004 data b'0") for line in lines)


@pytest.mark.parametrize("legs, sent_kind, booked_kind", [
    (dict(putorcall="F"), "1", "1"),
    (dict(putorcall="C", strikeprice="5000"), "2", "2"),
    (dict(putorcall="F", **{**SPREAD, "putorcall2": "F"}), "3", "3"),
    (dict(putorcall="F", **SPREAD), "4", "3"),    # the book follows the first leg
    (dict(putorcall="C", **SPREAD), "4", "4"),
])
def test_product_kind_of_one_and_two_legs(trader, legs, sent_kind, booked_kind):
    trader.online()
    rec = trader.placed(**legs)
    sent = trader.sent(1)[0]
    assert sent["productkind"] == sent_kind and rec.productkind == booked_kind
    assert {k: sent[k] for k in legs} == {k: str(v) for k, v in legs.items()}


def test_order_refusals_in_their_order(trader, broker, server):
    broker.profile["brostel_limit_counts"] = 4
    trader.online()
    bs = trader.bs
    no_product = order_of(symbol="", note="p")
    cases = [  # (order, errorcode, errormsg, note); budget of 4 requests
        (no_product, "MSG012", "無此商品權限", ""),                      # not counted
        (order_of(BARRED, note="a"), "MSG016", "不允許下單", "a"),
        (order_of("9999999", note="b"), "MSG005", Error.MSG005, "b"),
        (order_of(**{**SPREAD, "symbol2": "E\x01S"}, note="c"), "MSG016", None, "c"),
        (order_of(bs="B\x1f", note="d"), "MSG016", None, "d"),
        (order_of(BARRED, note="e"), "MSG012", Error.MSG012, ""),       # budget spent
        (no_product, "MSG012", "無此商品權限", ""),                      # checked first
    ]
    for obj, code, text, note in cases:
        r = bs.order(obj)
        assert (r.issend, r.errorcode, r.note, r.seq) == (False, code, note, "")
        if text is not None:
            assert r.errormsg == text
            assert trader.reports[-1] == RELAY + "order " + text
        else:  # a field separator or control character, named; the text comes bare
            assert r.errormsg.startswith("orderSend -Exception ")
            assert trader.reports[-1] == RELAY + r.errormsg
    assert "'symbol2'" in trader.reports[-4] and "'bs'" in trader.reports[-3]
    assert server.requests == [] and bs._replylogic._SeqData == {}


def test_signed_requests_and_signing_failures(trader, broker, cert, tmp_path):
    shared.signed_login(trader, broker, cert, "2")
    bs = trader.bs
    kept = trader.placed()
    sent = trader.sent(1)[0]
    assert sent["id"] == "New"
    assert sent["oridata"] == trade.foreign_signed_text(
        **{k: v for k, v in sent.items() if k not in trade.UNSIGNED})
    shared.check_signature(sent, cert, tmp_path)
    assert bs.replace_order(FReplaceObject("4", OWN, kept.orderno)).issend
    assert trader.sent(2)[1]["id"] == "New"

    r = shared.sign_failure(trader)
    assert trader.reports[-1] == RELAY + r.errormsg
    a = bs.replace_order(FReplaceObject("4", OWN, kept.orderno))
    assert a.errormsg.startswith("replace_order -sign error ")
    assert trader.reports[-1] == RELAY + "replace_order - " + a.errormsg
    assert len(trader.server.requests) == 2
    lines = messages(trader.client_log())
    assert r.errormsg in lines and a.errormsg in lines


# ---- amendments --------------------------------------------------------------------------------

@pytest.mark.parametrize("kind, expected", [
    ("4", {"ordertype": "L", "price": "5000.25", "orderqty": "2", "ordercondition": "R"}),
    ("5", {"ordertype": "L", "price": "5000.25", "orderqty": "1", "ordercondition": "R"}),
    ("m", {"ordertype": "M", "price": "4999.5", "orderqty": "2", "ordercondition": "I"}),
])
def test_amendment_of_a_two_leg_order_on_the_wire(trader, kind, expected):
    trader.online()
    kept = trader.placed(opencloseflag="1", **SPREAD)
    r = trader.bs.replace_order(FReplaceObject(
        replacetype=kind, actno=OWN, orderno=kept.orderno, ordertype="M", price=4999.5,
        orderqty=1, ordercondition="I", stopprice=4900, note="amend"))
    assert (r.issend, r.errorcode, r.note, r.seq) == (True, "", "amend", "123450005")
    sent = trader.sent(2)[1]
    legs = {k: v for k, v in trader.sent(1)[0].items()
            if k in ("exchange", "symbol", "maturitymonthyear", "putorcall", "side1", *SPREAD)}
    assert sent == {**sent, "exectype": kind, "orderno": kept.orderno, "productkind": "3",
                    "brokerid": "F002000", "subact": "S1", "investoracno": OWN, "bs": "B",
                    "stopprice": "4900", "pricebase": "0", "opencloseflag": "", "note": "",
                    "loginid": USERID, "id": "N", **legs, **expected}
    assert trader.bs.on_reply.wait(2)[1] is kept


# ---- reports -----------------------------------------------------------------------------------

def test_fills_reach_on_reply_then_on_match(trader, server):
    trader.online()
    bs = trader.bs
    kept = trader.placed()
    order = []
    bs.on_reply.action = lambda rec: order.append("reply")
    bs.on_match.action = lambda m: order.append("match")
    shared.check_two_fills(trader, server, kept, foreign_match_frame, FMatchReply,
                           exchange="CME", symbol="ES", matchprice="5001")
    assert order == ["reply", "match", "reply", "match"]
    assert (kept.matchqty, kept.nomatchqty, kept.orderstatus, kept.statuscode) == \
        (2, 0, Brostel.MATCHED, Brostel.MATCHED_CODE)


def test_reports_without_a_kept_order(trader, server):
    trader.online()
    bs = trader.bs
    unkeyed = dict(orderno="", investoracno=OWN, exectype="1", matchqty="1", leavesqty="3",
                   cumqty="2")
    server.send(foreign_match_frame("", execid="", **unkeyed),    # no execution id: both kept
                foreign_match_frame("", execid="", **unkeyed),
                foreign_match_frame("", execid="X9", **{**unkeyed, "orderno": "G1"}))
    recs = bs.on_reply.wait(3)
    assert len(bs.on_match.wait(3)) == 3
    book = bs._replylogic._ordernoData
    assert "" not in book and book["G1"] is recs[2]
    # a record made from a fill takes its quantities from the fill
    assert [(r.nomatchqty, r.matchqty, r.orderstatus) for r in recs] == \
        [(3, 2, Brostel.MATCHEDPART)] * 3
    assert all(r.delqty >= 0 for r in recs)


def test_report_frames_that_give_no_callback(trader, server):
    trader.online()
    bs = trader.bs
    kept = trader.placed()
    server.send(
        foreign_reply_frame("", exectype="0", orderno="B1", investoracno=OWN + " "),  # not ours
        reject_frame(kept.seq, "0      ", "ok"),                              # return code 0
        reject_frame("999999999", "E000123", "no such order"),                # unknown: logged
        trade.frame("999", "", "x".encode("big5")),                           # other function
        foreign_reply_frame("", encode="0", exectype="0", orderno="C1", investoracno=OWN,
                            symbol="中文"))                                    # plain body
    last = bs.on_reply.wait(2)[1]
    assert (last.orderno, last.symbol) == ("C1", "中文")
    assert bs._replylogic._ordernoData["B1"].investoracno == OWN + " "
    shared.check_quiet_frames_logged(trader, RELAY, "999")


def test_rejection_of_a_sent_order(trader, server):
    trader.online()
    bs = trader.bs
    rec = shared.rejected(trader, server, "保證金不足")
    assert rec.orderstatus == "中台回覆錯誤:E000123 保證金不足"


def test_bad_frames_and_failing_callbacks(trader, server):
    trader.online()
    bs = trader.bs
    shared.check_bad_frames(trader, server, ("310", "311"), foreign_reply_frame)

    bs.on_reply = Recorder(action=boom)
    server.send(foreign_match_frame("", execid="Z1", orderno="Z", investoracno=OWN,
                                    exectype="1", matchqty="1", leavesqty="1", cumqty="1"))
    assert bs.on_error.wait(5)[4] == "linkwell_on_message -Exception boom"
    assert bs.on_match.calls == []

    shared.check_failing_on_connected(trader, server, 5)


# ---- report queries ----------------------------------------------------------------------------

ORDER_ROW = {
    "brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "ordertime": "09:00:01",
    "orderno": "F1", "subact": "", "productkind": "1", "exchange": "CME", "symbol": "ES",
    "maturitymonthyear": "202703", "putorcall": "F", "strikeprice": "", "symbol2": "",
    "maturitymonthyear2": "", "putorcall2": "", "strikeprice2": "", "side1": "", "side2": "",
    "bs": "B", "ordertype": "L", "price": "5000.25", "stopprice": 0, "orderqty": 2,
    "nomatchqty": 0, "matchqty": 2, "delqty": 0, "pricebase": 0, "ordercondition": "R",
    "opencloseflag": "0", "ae": "", "odrsrc": "s", "odrmedia": "", "order_src": "A",
    "tradedate": "20270105", "note": None, "aeflag": "0", "loginid": USERID,
    "mdate": "2027-01-05 09:00:01", "orderstatus": "完全成交", "statuscode": "0004",
    "seq": "123450001", "rawstatus": "122", "extra": "ignored"}
MATCH_ROW = {
    "brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "matchtime": "090002",
    "orderno": "F1", "subact": "", "exchange": "CME", "symbol": "ES",
    "maturitymonthyear": "202703", "putorcall": "F", "strikeprice": "", "symbol2": "",
    "maturitymonthyear2": "", "putorcall2": "", "strikeprice2": "", "side1": "", "side2": "",
    "bs": "B", "matchprice": 5001.5, "matchqty": 2, "matchseq": "E1", "pricebase": 0,
    "note": ""}


def test_query_rows_become_records(trader, broker):
    broker.reports["/FOrderReply"] = [ORDER_ROW, {**ORDER_ROW, "orderno": "F2"}]
    broker.reports["/FMatchReply"] = [MATCH_ROW]
    m = shared.reply_rows(trader, FOrderReply, ["F1", "F2"], "5000.25")
    assert m.ok and m.data[0].matchprice == 5001.5
    assert m.data[0].productkind == FMatchReply().productkind  # not a key of the match rows
    shared.check_queries_sent_and_logged(trader, broker, "F",
                                         ("begin_order_time", "end_order_time"))


def test_query_failures(trader, broker):
    broker.reports["/FMatchReply"] = [{k: v for k, v in MATCH_ROW.items() if k != "matchseq"}]
    bs = trader.bs
    m, q = shared.check_query_failures(trader, broker, RELAY, "query_match", "query_reply",
                                       "/FOrderReply", "query_reply - ")
    assert trader.reports[-1].startswith(RELAY + "query_reply - Exception ")
    broker.failures["/FOrderReply"] = Reply.json([])
    assert bs.query_reply(OWN, 1, "", "", "", "") == \
        type(q)(ok=True, error="", data=[])
    # an on_error that raises on a refusal turns it into the exception path
    bs.on_error = Recorder(action=lambda text: text.endswith(Error.MSG005) and boom())
    q = bs.query_reply("9999999", 1, "", "", "", "")
    assert isinstance(q.error, RuntimeError) and q.data is None
    assert bs.on_error.calls == ["query_reply - " + Error.MSG005, "query_reply - Exception boom"]
    lines = messages(trader.client_log())
    assert "query_match -Exception " + str(m.error) in lines
