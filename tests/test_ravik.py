"""What the domestic order protocol (Ravik) does its own way: the float form of its prices,
its report layouts, its order-report and fill rules. What both order protocols do alike is in
test_order_protocols.py."""
import random
import struct

import pytest

from sim import trade as wire
from order_helpers import DOMESTIC, status
from order_helpers import domestic_kept as kept
from order_helpers import domestic_report_on as report_on
from korvex.trade.mondrel import DOrderReply
from korvex.trade.ravik import Ravik


@pytest.fixture
def ravik():
    return Ravik()


request, send, report, fill = DOMESTIC.request, DOMESTIC.send, DOMESTIC.report, DOMESTIC.fill


# ---- request body ----------------------------------------------------------------------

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


def test_match_report_layout():
    r = fill(matchprice="17001.5", matchqty="2", cumqty="4", leavesqty="1", execid="X1",
             matchprice1="1.25", matchprice2="3", accountdate="20261212", tradedate="20261211")
    assert (r.matchprice, r.matchqty, r.cumqty, r.leavesqty) == (17001.5, 2, 4, 1)
    assert (r.matchprice1, r.matchprice2) == (1.25, 3.0) and type(r.cumqty) is int
    assert (r.execid, r.accountdate, r.tradedate) == ("X1", "20261212", "20261211")
    with pytest.raises(IndexError):
        Ravik.Response301(wire.fields_of(wire.report301())[:31])


# ---- order reports ---------------------------------------------------------------------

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


# ---- match reports ---------------------------------------------------------------------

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

