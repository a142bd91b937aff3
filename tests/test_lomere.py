"""What the foreign order protocol (Lomere) does its own way: the product kind it books, its
report rules, fills and constants. What both order protocols do alike is in
test_order_protocols.py."""
import re

import pytest

from sim import trade as wire
from order_helpers import FOREIGN, status
from order_helpers import foreign_kept as kept
from korvex.trade.lomere import Lomere
from korvex.trade.veltrix import FOrderReply

@pytest.fixture
def lomere():
    return Lomere()


send, report, fill = FOREIGN.send, FOREIGN.report, FOREIGN.fill


def quantities(rec):
    return rec.nomatchqty, rec.matchqty, rec.delqty


# ---- sending -----------------------------------------------------------------------------

@pytest.mark.parametrize("legs, kind", [
    (dict(putorcall="F"), "1"),
    (dict(putorcall="C"), "2"),
    (dict(putorcall="F", symbol2=None), "1"),
    (dict(putorcall="F", symbol2="ES", putorcall2="C"), "3"),
    (dict(putorcall="C", symbol2="ES", putorcall2="F"), "4"),
])
def test_product_kind_of_the_booked_order(lomere, legs, kind):
    seq, msg, _ = send(lomere, productkind="9", **legs)
    assert lomere._SeqData[seq].productkind == kind
    assert wire.read_foreign_order_body(wire.read_frame(msg).body)["productkind"] == "9"


# ---- report layouts ----------------------------------------------------------------------

def test_report_records_carry_their_descriptions():
    assert Lomere.Response310.__doc__ == "回報資料" and Lomere.Response311.__doc__ == "成回"
    r = fill(execid="X1", ordexecid="O1", orderno=" N1")
    assert (r.execid, r.ordexecid, r.orderno) == ("X1", "O1", " N1")


# ---- order reports -----------------------------------------------------------------------

# Kept order (orderqty 10) in a given state, one report, and what it must leave. Each row:
# (state, report fields, expected (nomatchqty, matchqty, delqty), expected status or None)
REPLY_CASES = {
    "reduce": (dict(nomatchqty=10), dict(exectype="5", leavesqty=6, cumqty=0),
               (6, 0, 4), ("減量成功", "0001")),
    "cancel after part fill": (dict(nomatchqty=6, matchqty=3),
                               dict(exectype="4", leavesqty=0, cumqty=3),
                               (0, 3, 7), ("刪單成功", "0002")),
    "late report cannot reopen": (dict(nomatchqty=3), dict(exectype="5", leavesqty=5),
                                  (3, 0, 7), ("減量成功", "0001")),
    "new-order report reopens": (dict(nomatchqty=3), dict(exectype="0", leavesqty=5),
                                 (5, 0, 5), ("委託成功", "0000")),
    "filled quantity never falls": (dict(nomatchqty=3, matchqty=7),
                                    dict(exectype="4", leavesqty=3, cumqty=5),
                                    (3, 7, 0), ("刪單成功", "0002")),
    "cancelled quantity not negative": (dict(nomatchqty=9),
                                        dict(exectype="m", leavesqty=8, cumqty=5),
                                        (8, 5, 0), ("改價成功", "0006")),
    "upper-case M": (dict(nomatchqty=10), dict(exectype="M", leavesqty=10),
                     (10, 0, 0), None),
    "error report": (dict(nomatchqty=10), dict(exectype="8", leavesqty=0, cumqty=9,
                                               statuscode="E99", orderstatus="價格錯誤"),
                     (10, 0, 0), ("價格錯誤", "E99")),
}


@pytest.mark.parametrize("case", REPLY_CASES)
def test_order_report_rules(lomere, case):
    state, values, want_qty, want_status = REPLY_CASES[case]
    rec = kept(lomere, **state)
    before = status(rec)
    out = lomere.parse_reply(report(orderno="N0001", orderqty=99, networkid="W2",
                                    tradedate="20261214", **values), "  ")
    assert out is rec and rec.orderqty == 10          # reports never change orderqty
    assert quantities(rec) == want_qty
    assert status(rec) == (want_status or before)
    assert rec.rawstatus == "122" and rec.seq == "  "
    assert (rec.networkid, rec.tradedate) == ("W2", "20261214")
    assert "W2" not in lomere._NetWorkidData or values["exectype"] == "0"


def test_change_report_takes_the_new_terms(lomere):
    rec = kept(lomere, nomatchqty=10)
    terms = dict(price="5011.5", opencloseflag="Y", stopprice="4999", ordertype="M",
                 ordercondition="I")
    lomere.parse_reply(report(exectype="M", orderno="N0001", leavesqty=10, **terms), "")
    assert (rec.price, rec.ordertype) == (5012.25, "L")
    lomere.parse_reply(report(exectype="m", orderno="N0001", leavesqty=10, **terms), "")
    assert (rec.price, rec.opencloseflag, rec.stopprice, rec.ordertype, rec.ordercondition) \
        == (5011.5, "Y", 4999.0, "M", "I")
    assert status(rec) == ("改價成功", "0006") and rec.rawstatus == "1222"


# Report for an order the book lacks (orderqty 10): (values, quantities, status)
UNKNOWN_CASES = {
    "cancel, part filled": (dict(exectype="4", leavesqty=0, cumqty=4), (0, 4, 6),
                            ("部份成交", "0003")),
    "cancel, fully filled": (dict(exectype="4", leavesqty=0, cumqty=10), (0, 10, 0),
                             ("完全成交", "0004")),
    "cancel, no fills": (dict(exectype="4", leavesqty=0, cumqty=0), (0, 0, 10),
                         ("刪單成功", "0002")),
    "reduce, no fills": (dict(exectype="5", leavesqty=7, cumqty=0), (7, 0, 3),
                         ("減量成功", "0001")),
    "change, part filled": (dict(exectype="m", leavesqty=6, cumqty=4), (6, 4, 0),
                            ("部份成交", "0003")),
    "change, fully filled": (dict(exectype="m", leavesqty=0, cumqty=10), (0, 10, 0),
                             ("改價成功", "0006")),
    "new order, overfull": (dict(exectype="0", leavesqty=10, cumqty=1), (10, 1, 0),
                            ("委託成功", "0000")),
    "error": (dict(exectype="8", leavesqty=3, cumqty=3, statuscode="E1", orderstatus="拒絕"),
              (0, 0, 0), ("拒絕", "E1")),
    "other kind": (dict(exectype="M", leavesqty=3, cumqty=3), (3, 3, 4), ("", "")),
}


@pytest.mark.parametrize("case", UNKNOWN_CASES)
def test_report_for_an_order_the_book_lacks(lomere, case):
    values, want_qty, want_status = UNKNOWN_CASES[case]
    rec = lomere.parse_reply(report(orderno="N7", networkid="W7", orderqty=10, price="5000.5",
                                    investoracno="1234567", symbol="ES", symbol2="NQ",
                                    side2="S", note="x", pricebase=3, odrsrc="s", **values),
                             " 0042  ")
    assert isinstance(rec, FOrderReply)
    assert quantities(rec) == want_qty and status(rec) == want_status
    assert (rec.seq, rec.investoracno, rec.symbol, rec.symbol2, rec.side2) == \
        (" 0042  ", "1234567", "ES", "NQ", "S")
    assert (rec.price, rec.orderqty, rec.note, rec.pricebase, rec.odrsrc, rec.rawstatus) == \
        (5000.5, 10, "x", 3, "s", "2")
    assert lomere._SeqData["0042"] is rec and lomere._ordernoData["N7"] is rec
    assert lomere._NetWorkidData["W7"] is rec
    assert lomere.parse_reply(report(exectype="4", orderno="N7"), "") is rec


# ---- match reports -----------------------------------------------------------------------

# Kept order (orderqty 10) in a state, a fill, and (quantities, status or None for unchanged)
MATCH_CASES = {
    "part fill": (dict(nomatchqty=6, matchqty=4), dict(exectype="1", leavesqty=3, cumqty=7),
                  (3, 7, 0), ("部份成交", "0003")),
    "older report": (dict(nomatchqty=3, matchqty=7), dict(exectype="1", leavesqty=5, cumqty=5),
                     (3, 7, 0), ("部份成交", "0003")),
    "reduced order filled": (dict(nomatchqty=5, delqty=5),
                             dict(exectype="2", leavesqty=0, cumqty=5),
                             (0, 5, 5), ("部份成交", "0003")),
    "part kind, all filled": (dict(nomatchqty=2, matchqty=8),
                              dict(exectype="1", leavesqty=0, cumqty=10),
                              (0, 10, 0), ("完全成交", "0004")),
    "error kind": (dict(nomatchqty=6, matchqty=4), dict(exectype="8", leavesqty=0, cumqty=9),
                   (6, 4, 0), None),
    "other kind": (dict(nomatchqty=6, matchqty=4), dict(exectype="0", leavesqty=5, cumqty=5),
                   (5, 5, 0), None),
}


@pytest.mark.parametrize("case", MATCH_CASES)
def test_fill_rules(lomere, case):
    state, values, want_qty, want_status = MATCH_CASES[case]
    rec = kept(lomere, **state)
    before = status(rec)
    out, m = lomere.parse_match(fill(orderno="N0001", execid="X1", pricebase=4, **values), "")
    assert out is rec and lomere._matchData["X1"] is m
    assert quantities(rec) == want_qty and status(rec) == (want_status or before)
    assert rec.rawstatus == "122" and rec.pricebase == 4 and rec.orderqty == 10


def test_fill_finds_its_order_by_sequence_first(lomere):
    rec = kept(lomere)
    other = kept(lomere, orderno="N0002")
    out, _ = lomere.parse_match(fill(exectype="1", orderno="N0002", execid="X1", cumqty=1,
                                     leavesqty=9), "  0001 ")
    assert out is rec and rec.orderno == "N0002" and other.matchqty == 0
    assert rec.seq == "0001"     # a record that has a sequence keeps it


@pytest.mark.parametrize("values, want_qty, want_status", [
    (dict(exectype="1", leavesqty=4, cumqty=6), (4, 6, 0), ("部份成交", "0003")),
    (dict(exectype="2", leavesqty=0, cumqty=6), (0, 6, 0), ("完全成交", "0004")),
    (dict(exectype="8", leavesqty=4, cumqty=6), (0, 0, 0), ("", "")),
], ids=["part", "full", "error kind"])
def test_fill_for_an_order_the_book_lacks(lomere, values, want_qty, want_status):
    rec, m = lomere.parse_match(fill(orderno="N9", networkid="W9", execid="X9",
                                     matchprice="4999.5", matchqty=2, tradedate="20261213",
                                     investoracno="1234567", symbol="ES", putorcall="F",
                                     pricebase=1, **values), " 0077 ")
    assert quantities(rec) == want_qty and status(rec) == want_status
    assert (rec.price, rec.orderqty, rec.tradedate, rec.seq, rec.rawstatus) == \
        (4999.5, 0, "", " 0077 ", "2")
    assert (rec.investoracno, rec.symbol, rec.putorcall, rec.pricebase) == \
        ("1234567", "ES", "F", 1)
    assert lomere._SeqData["0077"] is rec and lomere._ordernoData["N9"] is rec
    assert lomere._NetWorkidData["W9"] is rec and lomere._matchData["X9"] is m
    # its next fill finds it by order number
    again, _ = lomere.parse_match(fill(exectype="1", orderno="N9", execid="X10", cumqty=7,
                                       leavesqty=3), "")
    assert again is rec and rec.matchqty == 7


# ---- constants -----------------------------------------------------------------------------

def test_constants_agree_with_the_domestic_protocol():
    from korvex.trade.ravik import Ravik
    names = [k for k in vars(Lomere) if k.isupper()]
    assert len(names) == 36 and names[0] == "START" and names[-1] == "INFOR_SRC"
    for name in names:
        if re.fullmatch(r"ERR\d", name):
            assert getattr(Lomere, name + "_CODE") == name
        elif re.fullmatch(r"ERR\d_CODE", name):
            pass
        else:
            assert getattr(Lomere, name) == getattr(Ravik, name), name
    assert (Lomere.ERR2, Lomere().ERR5) == ("尚未開盤,委託傳送失敗", "已收盤,委託傳送失敗")
