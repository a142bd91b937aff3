"""The domestic trading client through login, against the simulated order server and web API."""

import pytest

from korvex.core.error import Error
from korvex.trade.mondrel import DMatchReply, DOrderReply, DReplaceObject
from korvex.trade.ravik import Ravik
from sim import trade
from sim.broker import USERID
from sim.http import Reply
from sim.order_server import match_frame, reject_frame, reply_frame

from facade_helpers import workdir  # noqa: F401
from helpers import Recorder
import trade_helpers as shared
from trade_helpers import BARRED, OWN, boom, cert, messages  # noqa: F401
from trading_clients import KELMARK, trading_fixtures
from trading_clients import domestic_order as order_of

RELAY = KELMARK.relay

client, server, broker, trader = trading_fixtures(KELMARK)


# ---- set-up, servers, shutdown -------------------------------------------------------------

def test_second_start_retires_the_first_session(trader, server):
    trader.online()
    km = trader.km
    first = km._linkwell
    km.start()
    assert first.enabled is False and km._linkwell is not first
    server.wait_subscriptions(6)
    assert server.connects == [USERID, USERID]
    server.wait_for(lambda: len(server.connections) == 1)


# ---- new orders --------------------------------------------------------------------------

def test_new_order_on_the_wire_and_its_report(trader):
    trader.online()
    km = trader.km
    r = km.order(order_of(note="mine"))
    assert (r.issend, r.errorcode, r.errormsg, r.note, r.seq) == (True, "", "", "mine", "123450004")
    sent = trader.sent(1)[0]
    assert sent == {**sent, "exectype": "0", "orderno": "", "productkind": "F",
                    "brokerid": "F002000", "investoracno": OWN, "subact": "", "productid": "TXFA7",
                    "bs": "B", "ordertype": "L", "price": "20000", "orderqty": "2",
                    "ordercondition": "R", "opencloseflag": "0", "id": "N", "oridata": "",
                    "signdata": "", "note": "", "loginid": USERID}
    rec = km.on_reply.wait()[0]
    assert isinstance(rec, DOrderReply)
    assert (rec.orderno, rec.seq, rec.orderstatus, rec.statuscode) == \
        ("A0001", "123450004", Ravik.ORDERED, Ravik.ORDERED_CODE)
    assert km._replylogic._ordernoData["A0001"] is rec


def test_order_log_lines_show_the_request_and_the_frame_as_built(trader, server):
    # Quotes, a backslash and text beyond ASCII in a field: the lines show the order's repr, the
    # frame's, and the fields of the report that answers it.
    reports = []

    def answer(req):
        reports.append(reply_frame(req.seq, exectype="0", orderno="A" + req.seq[-4:],
                                   oriseq=req.seq, investoracno=OWN, orderqty="2", befsqty="0",
                                   leavesqty="2", note="it's \\ 委託"))
        return reports[-1:]

    server.answer = answer
    trader.online()
    orders = [order_of(subactno="it's \\ 台"), order_of(subactno="q\"uote's", price=19999.5),
              order_of(subactno="plain", note=None)]
    seqs = [trader.km.order(obj).seq for obj in orders]
    frames = [trade.shift_right(r.frame) for r in server.wait_requests(len(orders))]
    trader.km.on_reply.wait(len(orders))
    lines = messages(trader.client_log())
    for obj, seq, plain in zip(orders, seqs, frames):
        assert lines.index(f"order {obj} begin") < lines.index(f"order -seq {seq} data {plain!r}")
    for report in reports:
        fields = trade.read_frame(report).body.decode("big5").split(trade.SEP)
        assert f"linkwell_on_message -function b'300' reply {fields!r}" in lines


class OddRepr:
    def __repr__(self):
        return "odd\nrepr"


def test_begin_lines_show_values_of_every_kind(trader):
    # Numbers, texts and lists are given their text form where the line is written; the line is
    # the order's repr all the same (control characters escaped, as in every line).
    trader.online()
    orders = [order_of(price=p) for p in (0.1, 1e16, 1e-05, -0.0, 2.5e-300, float("nan"),
                                          2**70, -7, True)]
    orders += [order_of(note=n) for n in ([1, "tab\tq'", 2.5, None, [False]], "é \\ 委託",
                                          "it's \"", OddRepr(), "\ud800", "long " * 1000)]
    for obj in orders:
        trader.km.order(obj)
    lines = messages(trader.client_log())
    for obj in orders:
        assert f"order {obj} begin".replace("\n", "\\n") in lines


def test_an_application_logger_gets_the_same_lines(trader, server):
    class Lines:
        def __init__(self):
            self.lines = []

        def log(self, value):
            self.lines.append(value)

        def close(self):
            pass

    trader.online()
    trader.km.logger = logger = Lines()
    obj = order_of(subactno="it's \\ 台")
    seq = trader.km.order(obj).seq
    plain = trade.shift_right(server.wait_requests(1)[0].frame)
    assert logger.lines[0] == f"order {obj} begin"
    assert f"order -seq {seq} data {plain!r}" in logger.lines


def test_order_refusals_in_their_order(trader, broker, server):
    broker.profile["kelmark_limit_counts"] = 4
    trader.online()
    km = trader.km
    cases = [  # (order, errorcode, errormsg, note)
        (order_of(BARRED, note="a"), "MSG016", "不允許下單", "a"),
        (order_of("9999999", note="b"), "MSG005", Error.MSG005, "b"),
        (order_of(productid="TXF\x01A7", note="c"), "MSG016", None, "c"),
        (order_of(bs="B\x1f", note="d"), "MSG016", None, "d"),
        (order_of(BARRED, note="e"), "MSG012", Error.MSG012, ""),  # budget of 4 spent
    ]
    for obj, code, text, note in cases:
        r = km.order(obj)
        assert (r.issend, r.errorcode, r.note, r.seq) == (False, code, note, "")
        if text is not None:
            assert r.errormsg == text
        assert trader.reports[-1] == RELAY + "order - " + r.errormsg
    # a field separator or control character is named, never sent
    assert "'productid'" in trader.reports[-3] and "'bs'" in trader.reports[-2]
    assert server.requests == []


def test_signed_order_and_signing_failure(trader, broker, cert, tmp_path):
    shared.signed_login(trader, broker, cert, "1")
    km = trader.km
    assert km.order(order_of()).issend
    sent = trader.sent(1)[0]
    assert sent["id"] == USERID
    assert sent["oridata"] == trade.signed_text(**{k: v for k, v in sent.items()
                                                   if k not in trade.UNSIGNED})
    shared.check_signature(sent, cert, tmp_path)

    r = shared.sign_failure(trader)
    assert trader.reports[-1] == RELAY + "order - " + r.errormsg
    assert len(trader.server.requests) == 1
    assert r.errormsg in messages(trader.kelmark_log())


# ---- amendments ----------------------------------------------------------------------------

@pytest.mark.parametrize("kind, expected", [
    ("4", {"ordertype": "L", "price": "20000.0", "orderqty": "2", "ordercondition": "R"}),
    ("5", {"ordertype": "L", "price": "20000.0", "orderqty": "1", "ordercondition": "R"}),
    ("m", {"ordertype": "M", "price": "19990", "orderqty": "2", "ordercondition": "I"}),
])
def test_amendment_on_the_wire(trader, kind, expected):
    trader.online()
    kept = trader.placed(opencloseflag="1")
    r = trader.km.replace_order(DReplaceObject(replacetype=kind, actno=OWN, orderno=kept.orderno,
                                               ordertype="M", price=19990, orderqty=1,
                                               ordercondition="I", note="amend"))
    assert (r.issend, r.note, r.seq) == (True, "amend", "123450005")
    sent = trader.sent(2)[1]
    assert sent == {**sent, "exectype": kind, "orderno": kept.orderno, "productkind": "F",
                    "brokerid": "F002000", "investoracno": OWN, "productid": "TXFA7", "bs": "B",
                    "opencloseflag": "", "loginid": USERID, **expected}
    assert trader.km.on_reply.wait(2)[1] is kept


# ---- reports -----------------------------------------------------------------------------

def test_reports_reach_the_callbacks(trader, server):
    trader.online()
    km = trader.km
    kept = trader.placed()
    shared.check_two_fills(trader, server, kept, match_frame, DMatchReply, productid="TXFA7",
                           matchprice="20001")
    assert (kept.matchqty, kept.orderstatus, kept.statuscode) == (2, Ravik.MATCHED,
                                                                  Ravik.MATCHED_CODE)


def test_report_frames_that_give_no_callback(trader, server):
    trader.online()
    km = trader.km
    kept = trader.placed()
    server.send(
        reply_frame("", exectype="0", orderno="B1", investoracno="0000000"),  # not the user's
        reject_frame(kept.seq, "0      ", "ok"),                              # return code 0
        reject_frame("999999999", "E000123", "no such order"),                # unknown: logged
        trade.frame("399", "", "x".encode("big5")),                           # other function
        trade.frame("300", "", b"", head=0x31),                               # other head
        reply_frame("", encode="0", exectype="0", orderno="C1", investoracno=OWN,
                    productid="中文"))                                         # plain body
    last = km.on_reply.wait(2)[1]
    assert (last.orderno, last.productid) == ("C1", "中文")
    assert km._replylogic._ordernoData["B1"].investoracno == "0000000"
    shared.check_quiet_frames_logged(trader, RELAY, "399")


def test_rejection_of_a_kept_order(trader, server):
    trader.online()
    rec = shared.rejected(trader, server, "餘額不足")
    assert "餘額不足" in rec.orderstatus


def test_bad_frames_cost_only_themselves(trader, server):
    trader.online()
    shared.check_bad_frames(trader, server, ("300", "301"), reply_frame)


def test_callback_failures(trader, server):
    trader.online()
    km = trader.km
    km.on_error = Recorder()
    km.on_reply = Recorder(action=boom)
    server.send(match_frame("", execid="Z1", orderno="Z", investoracno=OWN, exectype="1",
                            matchqty="1", leavesqty="1", cumqty="1"))
    assert km.on_error.wait() == ["linkwell_on_message -Exception boom"]
    assert km.on_match.calls == []

    shared.check_failing_on_connected(trader, server, 1)


def test_report_beyond_64_bit_quantities_is_reported_and_dropped(trader, server):
    trader.online()
    km = trader.km
    km.on_error = Recorder()
    server.send(reply_frame("", exectype="0", orderno="H1", investoracno=OWN,
                            orderqty=str(2**63 - 1), leavesqty="5"))
    rec = km.on_reply.wait()[0]
    before = dict(vars(rec))
    server.send(reply_frame("", exectype="4", orderno="H1", investoracno=OWN, befsqty="0",
                            leavesqty="1"),
                reply_frame("", exectype="0", orderno="H2", investoracno=OWN, leavesqty="1"))
    assert km.on_reply.wait(2)[1].orderno == "H2"
    [error] = km.on_error.wait()
    assert error.startswith("linkwell_on_message -Exception ") and "64 bits" in error
    assert vars(rec) == before and km._replylogic._ordernoData["H1"] is rec


# ---- report queries -----------------------------------------------------------------------

ORDER_ROW = {"brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "ordertime": "09:00:01",
             "orderno": "A1", "subact": "", "productkind": "F", "productid": "TXFA7", "bs": "B",
             "ordertype": "L", "price": "20000", "orderqty": 2, "nomatchqty": 0, "matchqty": 2,
             "delqty": 0, "ordercondition": "R", "opencloseflag": "0", "ae": "", "odrsrc": "s",
             "odrmedia": "", "order_src": "A", "tradedate": "20270105", "note": None,
             "aeflag": "0", "loginid": USERID, "mdate": "2027-01-05 09:00:01",
             "orderstatus": "完全成交", "statuscode": "0004", "seq": "123450001",
             "rawstatus": "124", "extra": "ignored"}
MATCH_ROW = {"brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "matchtime": "090002",
             "orderno": "A1", "subact": "", "productkind": "F", "productid": "TXFA7", "bs": "B",
             "matchprice": 20001.5, "matchqty": 2, "matchseq": "E1", "matchpricefoot1": 0,
             "matchpricefoot2": 0, "note": ""}


def test_query_rows_become_records(trader, broker):
    broker.reports["/DOrderReply"] = [ORDER_ROW, {**ORDER_ROW, "orderno": "A2"}]
    broker.reports["/DMatchReply"] = [MATCH_ROW]
    m = shared.reply_rows(trader, DOrderReply, ["A1", "A2"], "20000")
    assert m.ok and m.data[0].matchprice == 20001.5 and m.data[0].mdate == DMatchReply().mdate
    shared.check_queries_sent_and_logged(trader, broker, "D",
                                         ("begin_match_time", "end_match_time"))


def test_query_failures(trader, broker):
    broker.reports["/DOrderReply"] = [{k: v for k, v in ORDER_ROW.items() if k != "rawstatus"}]
    km = trader.km
    shared.check_query_failures(trader, broker, RELAY, "query_reply", "query_match",
                                "/DMatchReply", "query_match - Exception ")
    broker.failures["/DMatchReply"] = Reply.json([])
    m = km.query_match(OWN, 1, "", "", "", "")
    assert (m.ok, m.error, m.data) == (True, "", [])
    assert len(broker.requests_to("/DOrderReply")) == 1
