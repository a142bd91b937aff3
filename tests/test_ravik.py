import random
import re
import struct

import pytest

from sim import trade as wire
from order_helpers import DOMESTIC, status
from order_helpers import DOMESTIC_NEW as NEW
from order_helpers import domestic_kept as kept
from order_helpers import domestic_report_on as report_on
from korvex.trade.mondrel import DMatchReply, DOrderReply
from korvex.trade.ravik import Ravik


@pytest.fixture
def ravik():
    return Ravik()


request, send, report, fill = DOMESTIC.request, DOMESTIC.send, DOMESTIC.report, DOMESTIC.fill


# ---- request body ----------------------------------------------------------------------

def test_default_request_body_and_signed_text():
    s = Ravik.Send200()
    expected = bytes.fromhex("01 01 01 01 01 01 01 01 01 30 01 30 01 01 01 01 73 01 01 41 01 "
                             "39 39 39 01 01 01 01 01 4E 01 01 01 01 01 30 01 01")
    assert Ravik.convert_to_bytes(s) == expected == wire.order_body()
    text = Ravik.convert_to_str(s)
    assert text == " " * 9 + "0 0    s  A 999     N   0  " == wire.signed_text()
    assert len(text) == 36


def test_signed_request_carries_its_signed_text_and_signature():
    s = request(**NEW, id="SIGNER")
    s.oridata = Ravik.convert_to_str(s)
    s.signdata = "c2lnbmF0dXJl"
    body = wire.read_order_body(Ravik.convert_to_bytes(s))
    assert body["oridata"] == wire.signed_text(**NEW, id="SIGNER")
    assert body["signdata"] == "c2lnbmF0dXJl" and body["id"] == "SIGNER"
    assert "c2lnbmF0dXJl" not in s.oridata


def test_convert_to_str_ignores_a_leading_client_argument():
    s = request(**NEW)
    expected = wire.signed_text(**NEW)
    assert Ravik.convert_to_str(s) == expected
    assert Ravik.convert_to_str(object(), s) == expected
    assert Ravik().convert_to_str(obj=s) == expected
    assert Ravik.convert_to_bytes(None, s) == wire.order_body(**NEW)
    with pytest.raises(TypeError):
        Ravik.convert_to_str()


@pytest.mark.parametrize("field, value, text", [
    ("price", 98.0, "98.0"),
    ("price", 98, "98"),
    ("orderqty", -3, "-3"),
    ("orderqty", 2 ** 70, str(2 ** 70)),
    ("price", True, "True"),
    ("note", "中文", "中文"),
    ("note", "a\x01b c", "a\x01b c"),     # written unchanged; sending refuses it
])
def test_field_text_forms(field, value, text):
    body = Ravik.convert_to_bytes(request(**{field: value}))
    assert body == wire.order_body(**{field: value})
    assert text.encode() + b"\x01" in body


def test_float_fields_are_written_as_repr_writes_them():
    rng = random.Random(7)
    values = [0.0, -0.0, 1.0, 0.1, 1 / 3, 1e-4, 9.999e-5, 1e-5, 2.5e-05, 0.00012345, 1e15,
              1e16, 1.5e16, 9999999999999998.0, 1234567890123456.0, 123456789012345678.0, 1e22,
              1e100, -1.5e-7, 1e-310, 5e-324, 1.7976931348623157e308, 2.0 ** 53,
              0.30000000000000004, 17000.5, float("inf"), float("-inf"), float("nan")]
    values += [struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
               for _ in range(3000)]
    values += [rng.uniform(-1e6, 1e6) for _ in range(1000)]
    for v in values:
        assert wire.read_order_body(Ravik.convert_to_bytes(request(price=v)))["price"] == repr(v)


# ---- sending ----------------------------------------------------------------------------

def test_new_order_is_numbered_framed_and_booked(ravik):
    seq, msg, plain = send(ravik)
    assert seq == "0001"
    frame = wire.read_frame(msg)
    assert (frame.head, frame.seq, frame.function, frame.systemcode, frame.returncode,
            frame.encode) == (0x30, b"0001      ", b"200", b"API", b"0000000", b"1")
    assert frame.body == wire.order_body(**NEW)
    assert wire.shift_left(plain) == msg and plain[50:-1] == frame.body

    rec = ravik._SeqData["0001"]
    assert isinstance(rec, DOrderReply)
    assert status(rec) == ("委託中", "STAR") and rec.rawstatus == "1" and rec.seq == "0001"
    assert (rec.matchqty, rec.nomatchqty, rec.delqty) == (0, 0, 0)
    assert (rec.orderqty, rec.price, rec.productid, rec.note) == (5, 17000.0, "TXFA7", "n1")
    assert (rec.networkid, rec.odrsrc, rec.order_src, rec.aeflag) == ("", "", "A", "0")
    assert re.fullmatch(r"\d\d:\d\d:\d\d", rec.ordertime)
    assert re.fullmatch(r"\d{8}", rec.tradedate)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", rec.mdate)
    assert not (ravik._NewSeqData or ravik._ordernoData or ravik._NetWorkidData)


# The amendment requests as the trading client fills them from the kept order.
AMENDMENTS = {
    "cancel": dict(exectype="4", ordertype="L", price=17000.0, orderqty=5, ordercondition="R"),
    "reduce": dict(exectype="5", ordertype="L", price=17000.0, orderqty=2, ordercondition="R"),
    "change": dict(exectype="m", ordertype="M", price=16950.5, orderqty=5, ordercondition="I"),
    "change upper": dict(exectype="M", ordertype="M", price=16950.5, orderqty=5,
                         ordercondition="I"),
}
PENDING = {"4": ("取消中", "0002", "1"), "5": ("減量中", "STAR", "12"),
           "m": ("改價中", "0006", "1"), "M": ("改價中", "0006", "1")}


@pytest.mark.parametrize("kind", AMENDMENTS)
def test_amendment_frame_and_pending_status(ravik, kind):
    rec = kept(ravik)
    fields = dict(orderno="N0001", productkind="F", brokerid="F002000", investoracno="1234567",
                  productid="TXFA7", bs="B", loginid="A123456789", note="amend",
                  **AMENDMENTS[kind])
    seq, msg, _ = ravik.order_send(request(**fields))
    assert seq == "0002"
    assert wire.read_frame(msg).body == wire.order_body(**fields)
    assert wire.read_order_body(wire.read_frame(msg).body)["opencloseflag"] == ""

    assert ravik._NewSeqData[seq] is rec and ravik._ordernoData["N0001"] is rec
    assert (rec.orderstatus, rec.statuscode, rec.rawstatus) == PENDING[fields["exectype"]]
    assert rec.seq == "0001" and rec.note == "amend"
    if fields["exectype"] in "mM":
        assert (rec.ordertype, rec.price, rec.ordercondition) == ("M", 16950.5, "I")
    else:
        assert (rec.ordertype, rec.price, rec.ordercondition) == ("L", 17000.0, "R")
    assert (rec.orderqty, rec.nomatchqty, rec.delqty) == (5, 5, 0)


def test_other_execution_types_are_framed_but_not_booked(ravik):
    seq, msg, _ = ravik.order_send(request(exectype="8", orderno="N1"))
    assert seq == "0001" and wire.read_frame(msg).function == b"200"
    assert not (ravik._SeqData or ravik._NewSeqData or ravik._ordernoData)


# ---- report layouts --------------------------------------------------------------------

def test_order_report_layout():
    body = wire.report300(tradeseq=" 7 ", orderno="N1", price="17000.5", orderqty="5",
                          befsqty="", leavesqty="3", opencloseflag=" 0 ", oriseq="  0001 ",
                          acccountdate="20261212", statuscode="9948", orderstatus="委託失敗")
    r = Ravik.Response300(wire.fields_of(body))
    assert (r.tradeseq, r.orderno, r.opencloseflag, r.oriseq) == (" 7 ", "N1", " 0 ", "0001")
    assert (r.price, r.orderqty, r.befsqty, r.leavesqty) == (17000.5, 5, 0, 3)
    assert type(r.price) is float and type(r.orderqty) is int
    assert (r.acccountdate, r.statuscode, r.orderstatus) == ("20261212", "9948", "委託失敗")
    trailing = Ravik.Response300(wire.fields_of(wire.report300(trailing=True, orderno="N1")))
    assert len(wire.fields_of(wire.report300(trailing=True))) == 37
    assert trailing.orderno == "N1" and trailing.oriseq == ""
    with pytest.raises(IndexError):
        Ravik.Response300(wire.fields_of(wire.report300())[:35])
    with pytest.raises(TypeError):
        Ravik.Response300("a\x01b")
    with pytest.raises(ValueError):
        Ravik.Response300(wire.fields_of(wire.report300(price="abc")))


@pytest.mark.parametrize("make, names", [(Ravik.Response300, wire.REPORT300_FIELDS),
                                          (Ravik.Response301, wire.REPORT301_FIELDS)])
def test_every_text_field_reads_its_own_position(make, names):
    numeric = {"price", "orderqty", "befsqty", "leavesqty", "matchprice", "matchqty", "cumqty",
               "matchprice1", "matchqty1", "matchprice2", "matchqty2"}
    r = make([("7" if name in numeric else f" {name} ") for name in names])
    for name in names:
        want = 7 if name in numeric else (name if name == "oriseq" else f" {name} ")
        assert getattr(r, name) == want, name


def test_match_report_layout():
    r = fill(matchprice="17001.5", matchqty="2", cumqty="4", leavesqty="1", execid="X1",
             matchprice1="1.25", matchprice2="3", accountdate="20261212", tradedate="20261211")
    assert (r.matchprice, r.matchqty, r.cumqty, r.leavesqty) == (17001.5, 2, 4, 1)
    assert (r.matchprice1, r.matchprice2) == (1.25, 3.0) and type(r.cumqty) is int
    assert (r.execid, r.accountdate, r.tradedate) == ("X1", "20261212", "20261211")
    with pytest.raises(IndexError):
        Ravik.Response301(wire.fields_of(wire.report301())[:31])


# ---- order reports ---------------------------------------------------------------------

def test_new_order_report_confirms_and_files_the_order(ravik):
    seq, _, _ = send(ravik)
    rec = ravik._SeqData[seq]
    out = ravik.parse_reply(report_on(rec, exectype="0", orderno="N0001", orinetworkid="W9",
                                      networkid="W1", leavesqty=5, opencloseflag=" 0 ",
                                      odrsrc="s", tradedate="20261213"), "")
    assert out is rec
    assert status(rec) == ("委託成功", "0000") and rec.rawstatus == "12"
    assert (rec.nomatchqty, rec.orderno, rec.networkid) == (5, "N0001", "W1")
    assert (rec.opencloseflag, rec.odrsrc, rec.tradedate) == ("0", "s", "20261213")
    assert ravik._ordernoData["N0001"] is rec and ravik._NetWorkidData["W9"] is rec
    assert rec.seq == seq


# Kept order in a given state, one report, and what it must leave. Each row:
# (state, report fields, expected fields)
REPLY_CASES = {
    "cancel with fills": (
        dict(orderqty=10, matchqty=3, delqty=0, nomatchqty=7),
        dict(exectype="4", befsqty=7, leavesqty=0),
        dict(delqty=7, nomatchqty=0, status=("刪單成功", "0002"), rawstatus="123")),
    "reduce more than remains": (
        dict(orderqty=10, matchqty=3, delqty=5, nomatchqty=2),
        dict(exectype="5", befsqty=5, leavesqty=0),
        dict(delqty=5, nomatchqty=2, status=("減量成功", "0001"), rawstatus="123")),
    "reduce with fills, condition I": (
        dict(orderqty=10, matchqty=3, ordercondition="I"),
        dict(exectype="5", befsqty=7, leavesqty=5),
        dict(delqty=2, nomatchqty=5, status=("刪單成功", "0002"))),
    "cancel on zero quantity": (
        dict(orderqty=0, nomatchqty=4, delqty=1),
        dict(exectype="4", befsqty=6, leavesqty=0),
        dict(delqty=7, nomatchqty=4, status=("刪單成功", "0002"))),
    "reduce to nothing without fills": (
        dict(orderqty=5),
        dict(exectype="5", befsqty=5, leavesqty=0),
        dict(delqty=5, nomatchqty=0, status=("刪單成功", "0002"))),
    "reduce without fills": (
        dict(orderqty=5),
        dict(exectype="5", befsqty=5, leavesqty=3),
        dict(delqty=2, nomatchqty=3, status=("減量成功", "0001"), rawstatus="123")),
    "change with work left": (
        dict(orderqty=5, matchqty=2),
        dict(exectype="m"),
        dict(status=("改價成功", "0006"), nomatchqty=5, delqty=0)),
    "change after full fill": (
        dict(orderqty=5, matchqty=5),
        dict(exectype="m"),
        dict(status=("完全成交", "0004"))),
    "amendment before confirmation": (
        dict(rawstatus="1"),
        dict(exectype="4", befsqty=5, leavesqty=0),
        dict(rawstatus="13E", status=("刪單成功", "0002"))),
    "error report": (
        dict(nomatchqty=5),
        dict(exectype="8", statuscode="9948", orderstatus="價格錯誤", befsqty=5, leavesqty=0),
        dict(status=("價格錯誤", "9948"), rawstatus="125", nomatchqty=5, delqty=0)),
    "frozen by 9948": (
        dict(statuscode="9948", orderstatus="價格錯誤", rawstatus="125", nomatchqty=1),
        dict(exectype="0", leavesqty=4, orderno="N0002"),
        dict(status=("價格錯誤", "9948"), rawstatus="125", nomatchqty=4, filed="N0002")),
    "late confirmation after a part fill, condition R": (
        dict(orderqty=5, matchqty=2, nomatchqty=3, rawstatus="14e"),
        dict(exectype="0", leavesqty=5),
        dict(status=("部份成交", "0003"), nomatchqty=3, rawstatus="14e2")),
    "late confirmation after a part fill, condition I": (
        dict(orderqty=5, matchqty=2, nomatchqty=3, rawstatus="14e", ordercondition="I"),
        dict(exectype="0", leavesqty=5),
        dict(status=("刪單成功", "0002"), nomatchqty=3)),
    "late confirmation after a full fill, condition F": (
        dict(orderqty=5, matchqty=5, rawstatus="14e", ordercondition="F"),
        dict(exectype="0", leavesqty=0),
        dict(status=("完全成交", "0004"))),
    "change after early fill, condition R, negative rest": (
        dict(orderqty=5, matchqty=6, rawstatus="14e2"),
        dict(exectype="m"),
        dict(status=("改價成功", "0006"), rawstatus="14e23")),
    "upper-case change is not a report type": (
        dict(orderqty=5, nomatchqty=5),
        dict(exectype="M", befsqty=5, leavesqty=0),
        dict(status=("委託成功", "0000"), rawstatus="12", nomatchqty=5, delqty=0)),
}


@pytest.mark.parametrize("case", REPLY_CASES)
def test_order_report_rules(ravik, case):
    state, values, expected = REPLY_CASES[case]
    rec = kept(ravik, **state)
    before_status = status(rec)
    out = ravik.parse_reply(report_on(rec, orderqty=11, **values), "")
    assert out is rec and rec.orderqty == 11          # copied after the rules ran
    want = dict(expected)
    assert status(rec) == want.pop("status", before_status)
    if "filed" in want:
        assert ravik._ordernoData[want.pop("filed")] is rec
    assert {k: getattr(rec, k) for k in want} == want


def test_report_lookup_falls_back_to_the_order_number(ravik):
    rec = kept(ravik)
    assert ravik.parse_reply(report_on(rec, exectype="m", oriseq="9999"), "") is rec
    assert ravik.parse_reply(report_on(rec, exectype="m", oriseq=""), "") is rec
    assert len(ravik._SeqData) == 1


UNKNOWN_CASES = {
    "cancel": (dict(exectype="4", befsqty=5, leavesqty=0),
               dict(delqty=5, nomatchqty=0, status=("刪單成功", "0002"), rawstatus="3E")),
    "new order": (dict(exectype="0", befsqty=0, leavesqty=5),
                  dict(delqty=0, nomatchqty=5, status=("委託成功", "0000"), rawstatus="2")),
    "error": (dict(exectype="8", befsqty=5, leavesqty=2, statuscode="9948",
                   orderstatus="價格錯誤"),
              dict(delqty=0, nomatchqty=0, status=("價格錯誤", "9948"), rawstatus="")),
    "other type": (dict(exectype="M", befsqty=5, leavesqty=2),
                   dict(delqty=0, nomatchqty=2, status=("", ""), rawstatus="")),
}


@pytest.mark.parametrize("case", UNKNOWN_CASES)
def test_report_for_an_order_the_book_lacks(ravik, case):
    values, expected = UNKNOWN_CASES[case]
    rec = ravik.parse_reply(report(orderno="N7", orinetworkid="W7", productid="TXFA7",
                                   investoracno="1234567", bs="S", orderqty=5, **values),
                            " 0042  ")
    assert isinstance(rec, DOrderReply) and rec.matchqty == 0
    assert (rec.seq, rec.productid, rec.investoracno, rec.bs) == (" 0042  ", "TXFA7",
                                                                   "1234567", "S")
    want = dict(expected)
    assert status(rec) == want.pop("status")
    assert {k: getattr(rec, k) for k in want} == want
    assert ravik._SeqData["0042"] is rec and ravik._ordernoData["N7"] is rec
    assert ravik._NetWorkidData["W7"] is rec
    # A later report quoting the trimmed header sequence finds the same record.
    assert ravik.parse_reply(report(exectype="m", oriseq="0042", orderno="N7"), "") is rec


def test_reports_never_use_an_empty_order_number(ravik):
    first = ravik.parse_reply(report(exectype="0", orderno="", leavesqty=1), "")
    assert "" not in ravik._ordernoData and not ravik._SeqData
    second = ravik.parse_reply(report(exectype="0", orderno="", leavesqty=1), "")
    assert second is not first


def test_report_round_trip_through_frames(ravik):
    seq, msg, _ = send(ravik)
    sent = wire.read_frame(msg)
    assert sent.function == b"200"
    answer = wire.frame("300", seq, wire.report300(exectype="0", orderno="N0001", oriseq=seq,
                                                   orderqty=5, leavesqty=5, ordercondition="R",
                                                   orderstatus="委託成功"))
    got = wire.read_frame(answer)
    rec = ravik.parse_reply(Ravik.Response300(wire.fields_of(got.body)), got.seq.decode())
    assert rec is ravik._SeqData[seq] and status(rec) == ("委託成功", "0000")


# ---- match reports ---------------------------------------------------------------------

def test_fills_on_a_confirmed_order(ravik):
    rec = kept(ravik)
    out, m = ravik.parse_match(fill(exectype="1", orderno="N0001", execid="X1", matchqty=2,
                                    matchprice="17000", networkid="W1", tradedate="20261213"),
                               "")
    assert out is rec and isinstance(m, DMatchReply)
    assert (rec.matchqty, rec.nomatchqty, rec.rawstatus) == (2, 3, "124")
    assert status(rec) == ("部份成交", "0003")
    assert (rec.networkid, rec.tradedate) == ("W1", "20261213")
    assert (m.matchseq, m.matchqty, m.matchprice, m.orderno) == ("X1", 2, 17000.0, "N0001")
    assert ravik._matchData["X1"] is m
    ravik.parse_match(fill(exectype="2", orderno="N0001", execid="X2", matchqty=3), "")
    assert (rec.matchqty, rec.nomatchqty, rec.rawstatus) == (5, 0, "1244")
    assert status(rec) == ("完全成交", "0004")


def test_fills_before_confirmation(ravik):
    seq, _, _ = send(ravik)
    rec = ravik._SeqData[seq]
    ravik.parse_match(fill(exectype="1", execid="X1", matchqty=2), seq + "  ")
    assert rec.rawstatus == "14e" and status(rec) == ("部份成交", "0003")
    ravik.parse_match(fill(exectype="2", execid="X2", matchqty=3), seq)
    assert rec.rawstatus == "14e4e" and rec.nomatchqty == 0


MATCH_CASES = {
    "fill meets reduced order": (dict(delqty=2), dict(exectype="2", matchqty=3),
                                 dict(matchqty=3, nomatchqty=0, status=("完全成交", "0004"))),
    "overfill": (dict(), dict(exectype="2", matchqty=9),
                 dict(matchqty=9, nomatchqty=0, status=("完全成交", "0004"))),
    "frozen status": (dict(statuscode="9948", orderstatus="價格錯誤"),
                      dict(exectype="1", matchqty=1),
                      dict(matchqty=1, nomatchqty=4, status=("價格錯誤", "9948"),
                           rawstatus="124")),
    "error type": (dict(), dict(exectype="8", matchqty=2),
                   dict(matchqty=0, nomatchqty=5, status=("委託成功", "0000"),
                        rawstatus="124")),
    "zero quantity": (dict(orderqty=0, nomatchqty=7), dict(exectype="1", matchqty=2),
                      dict(matchqty=2, nomatchqty=7, status=("完全成交", "0004"))),
}


@pytest.mark.parametrize("case", MATCH_CASES)
def test_fill_rules(ravik, case):
    state, values, expected = MATCH_CASES[case]
    rec = kept(ravik, **state)
    out, m = ravik.parse_match(fill(orderno="N0001", execid="X1", **values), "")
    assert out is rec and ravik._matchData["X1"] is m
    want = dict(expected)
    assert status(rec) == want.pop("status")
    assert {k: getattr(rec, k) for k in want} == want


def test_a_repeated_fill_is_ignored(ravik):
    rec = kept(ravik)
    ravik.parse_match(fill(exectype="1", orderno="N0001", execid="X1", matchqty=1), "")
    snapshot = dict(vars(rec))
    assert ravik.parse_match(fill(exectype="1", orderno="N0001", execid="X1", matchqty=4,
                                  matchprice="1"), "") is None
    assert vars(rec) == snapshot and len(ravik._matchData) == 1


def test_fills_without_execution_id_are_each_applied(ravik):
    rec = kept(ravik)
    for _ in range(2):
        assert ravik.parse_match(fill(exectype="1", orderno="N0001", execid="", matchqty=1),
                                 "") is not None
    assert rec.matchqty == 2 and "" not in ravik._matchData


def test_a_fill_that_failed_is_not_taken_as_seen(ravik):
    rec = kept(ravik)
    rec.matchqty = "broken"
    with pytest.raises(TypeError, match="matchqty"):
        ravik.parse_match(fill(exectype="1", orderno="N0001", execid="X1", matchqty=1), "")
    assert "X1" not in ravik._matchData
    rec.matchqty = 0
    assert ravik.parse_match(fill(exectype="1", orderno="N0001", execid="X1", matchqty=1), "")
    assert rec.matchqty == 1


def test_fill_for_an_order_the_book_lacks(ravik):
    rec, m = ravik.parse_match(fill(exectype="1", orderno="N9", networkid="W9", execid="X9",
                                    matchprice="16999.5", matchqty=2, leavesqty=3, cumqty=2,
                                    productid="TXFA7", investoracno="1234567"), "0077   ")
    assert (rec.price, rec.nomatchqty, rec.matchqty, rec.orderqty) == (16999.5, 3, 2, 0)
    assert status(rec) == ("", "") and rec.rawstatus == "4E" and rec.seq == "0077   "
    assert (rec.productid, rec.investoracno, rec.networkid) == ("TXFA7", "1234567", "W9")
    assert ravik._SeqData["0077"] is rec and ravik._ordernoData["N9"] is rec
    assert ravik._NetWorkidData["W9"] is rec
    # Its next fill finds it; the record kept orderqty 0, so the fill reads as complete.
    again, _ = ravik.parse_match(fill(exectype="1", orderno="N9", execid="X10", matchqty=1),
                                 "   ")
    assert again is rec and rec.matchqty == 3 and status(rec) == ("完全成交", "0004")
    assert rec.rawstatus == "4E4e"


# ---- rejections ------------------------------------------------------------------------

def test_rejection_of_a_pending_amendment(ravik):
    rec = kept(ravik, statuscode="9948")
    seq, _, _ = ravik.order_send(request(exectype="4", orderno="N0001"))
    assert ravik.parse_error("E012   ", "餘額不足", seq) is rec
    assert status(rec) == ("中台回覆錯誤:E012    餘額不足", "9999")
    assert rec.rawstatus == "1"


def test_rejection_of_a_new_order_and_of_unknown_numbers(ravik):
    seq, _, _ = send(ravik)
    rec = ravik.parse_error("0000001", "bad", seq)
    assert rec is ravik._SeqData[seq] and rec.statuscode == "9999"
    assert ravik.parse_error("0000001", "bad", "") is None
    assert ravik.parse_error("0000001", "bad", "4444") is None
