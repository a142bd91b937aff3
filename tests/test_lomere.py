import re
import time

import pytest

from sim import trade as wire
from order_helpers import FOREIGN, status
from order_helpers import FOREIGN_NEW as NEW
from order_helpers import foreign_kept as kept
from korvex.trade.lomere import Lomere
from korvex.trade.veltrix import FMatchReply, FOrderReply

# A two-leg spread.
SPREAD = dict(NEW, productkind="3", symbol2="ES", maturitymonthyear2="202506", putorcall2="C",
              strikeprice2="5100", side2="S")


@pytest.fixture
def lomere():
    return Lomere()


request, send, report, fill = FOREIGN.request, FOREIGN.send, FOREIGN.report, FOREIGN.fill


def quantities(rec):
    return rec.nomatchqty, rec.matchqty, rec.delqty


# ---- request body and signed text --------------------------------------------------------

def test_default_request_body_and_signed_text():
    s = Lomere.Send210()
    body = Lomere.convert_to_bytes(s)
    assert body == wire.foreign_order_body() and len(body) == 50
    assert body == (b"\x01" * 19 + b"0\x010\x010\x01" + b"\x01" * 3 + b"s\x01\x01A\x01999\x01"
                    + b"\x01" * 4 + b"N\x01" + b"\x01" * 4 + b"0\x01\x01")
    text = Lomere.convert_to_str(s)
    assert text == wire.foreign_signed_text() and len(text) == 48 and text.endswith(" ")
    with pytest.raises(TypeError):
        Lomere.Send210("x")


@pytest.mark.parametrize("fields", [NEW, SPREAD], ids=["single", "two legs"])
def test_signed_request_encodes_field_by_field(fields):
    s = request(**fields, id="New")
    s.oridata = Lomere.convert_to_str(s)
    s.signdata = "c2lnbmF0dXJl"
    assert s.oridata == wire.foreign_signed_text(**fields, id="New")
    body = Lomere.convert_to_bytes(s)
    assert body == wire.foreign_order_body(**fields, id="New", oridata=s.oridata,
                                           signdata="c2lnbmF0dXJl")
    read = wire.read_foreign_order_body(body)
    assert (read["symbol2"], read["side2"]) == (fields.get("symbol2", ""), fields.get("side2", ""))
    assert read["price"] == "5012.25" and read["orderqty"] == "10"


def test_encoders_take_an_ignored_leading_argument():
    s = request(**NEW)
    assert Lomere.convert_to_str(object(), s) == Lomere.convert_to_str(s) == \
        Lomere().convert_to_str(obj=s) == wire.foreign_signed_text(**NEW)
    assert Lomere.convert_to_bytes(None, s) == wire.foreign_order_body(**NEW)
    with pytest.raises(TypeError):
        Lomere.convert_to_str()
    with pytest.raises(AttributeError, match="stopprice"):
        partial = {name: value for name, value in wire.SEND210_FIELDS if name != "stopprice"}
        Lomere.convert_to_bytes(type("Partial", (), partial)())


@pytest.mark.parametrize("field, value, text", [
    ("price", 12.5, b"12.5"),
    ("price", 100.0, b"100.0"),
    ("price", 100, b"100"),
    ("stopprice", 1e-05, b"1e-05"),
    ("stopprice", 1e16, b"1e+16"),
    ("orderqty", -3, b"-3"),
    ("pricebase", None, b"None"),
    ("ae", True, b"True"),
    ("note", "中文", "中文".encode()),
    ("note", "a\x01b c", b"a\x01b c"),     # written unchanged; sending refuses it
])
def test_field_text_forms(field, value, text):
    s = request(**{field: value})
    body = Lomere.convert_to_bytes(s)
    assert body == wire.foreign_order_body(**{field: value})
    assert text + b"\x01" in body
    assert Lomere.convert_to_str(s) == wire.foreign_signed_text(**{field: value})


# ---- sending -----------------------------------------------------------------------------

def test_new_order_is_numbered_framed_and_booked(lomere):
    today = {time.strftime("%Y%m%d")}
    seq, msg, plain = send(lomere, tradedate="19990101", pricebase=7, stopprice=5000.5)
    today.add(time.strftime("%Y%m%d"))
    assert seq == "0001"
    frame = wire.read_frame(msg)
    assert (frame.head, frame.seq, frame.function, frame.systemcode, frame.encode) == \
        (0x30, b"0001      ", b"210", b"API", b"1")
    assert frame.body == wire.foreign_order_body(**{**NEW, "tradedate": "19990101",
                                                    "pricebase": 7, "stopprice": 5000.5})
    assert wire.shift_left(plain) == msg

    rec = lomere._SeqData[seq]
    assert isinstance(rec, FOrderReply) and rec.seq == seq
    assert status(rec) == ("委託中", "STAR") and rec.rawstatus == "1"
    assert quantities(rec) == (0, 0, 0) and rec.pricebase == 0
    assert (rec.orderqty, rec.price, rec.stopprice) == (10, 5012.25, 5000.5)
    assert (rec.exchange, rec.symbol, rec.maturitymonthyear, rec.side1) == \
        ("CME", "ES", "202503", "B")
    assert (rec.note, rec.loginid, rec.aeflag, rec.order_src) == ("n1", "A123456789", "0", "A")
    assert rec.tradedate in today
    assert re.fullmatch(r"\d\d:\d\d:\d\d", rec.ordertime)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", rec.mdate)
    assert rec.networkid == "" and rec.odrsrc == ""    # not copied from the request
    assert not (lomere._NewSeqData or lomere._ordernoData or lomere._NetWorkidData)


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


# The amendment requests as the trading client fills them from the kept order.
AMENDMENTS = {
    "cancel": dict(exectype="4"),
    "reduce": dict(exectype="5", orderqty=3),
    "change": dict(exectype="m", ordertype="M", price=5010.5, ordercondition="I",
                   stopprice=4990.0),
    "change upper": dict(exectype="M", ordertype="M", price=5010.5, ordercondition="I",
                         stopprice=4990.0),
}
PENDING = {"4": ("取消中", "0002", "1"), "5": ("減量中", "0001", "12"),
           "m": ("改價中", "0006", "1"), "M": ("改價中", "0006", "1")}


@pytest.mark.parametrize("kind", AMENDMENTS)
def test_amendment_frame_and_pending_status(lomere, kind):
    rec = kept(lomere)
    assert rec.rawstatus == "12"
    fields = dict(SPREAD, orderno="N0001", note="amend", **AMENDMENTS[kind])
    seq, msg, _ = lomere.order_send(request(**fields))
    assert seq == "0002"
    assert wire.read_frame(msg).body == wire.foreign_order_body(**fields)

    assert lomere._NewSeqData[seq] is rec and lomere._ordernoData["N0001"] is rec
    assert (rec.orderstatus, rec.statuscode, rec.rawstatus) == PENDING[fields["exectype"]]
    assert rec.seq == "0001" and rec.note == "amend" and seq not in lomere._SeqData
    if fields["exectype"] in "mM":
        assert (rec.ordertype, rec.price, rec.ordercondition) == ("M", 5010.5, "I")
    else:
        assert (rec.ordertype, rec.price, rec.ordercondition) == ("L", 5012.25, "R")
    assert rec.stopprice == 0 and quantities(rec) == (10, 0, 0) and rec.orderqty == 10


def test_other_request_kinds_are_framed_but_not_booked(lomere):
    rec = kept(lomere)
    before = dict(vars(rec))
    for kind in ("8", "x"):
        seq, msg, _ = lomere.order_send(request(exectype=kind, orderno="N0001"))
        assert wire.read_frame(msg).function == b"210" and wire.read_frame(msg).seq.strip() \
            == seq.encode()
    assert vars(rec) == before
    assert list(lomere._SeqData) == ["0001"] and not lomere._NewSeqData


# ---- report layouts ----------------------------------------------------------------------

@pytest.mark.parametrize("make, names, numeric", [
    (Lomere.Response310, wire.REPORT310_FIELDS,
     {"price": 7.0, "stopprice": 7.0, "orderqty": 7, "befsqty": 7, "leavesqty": 7,
      "cumqty": 7, "pricebase": 7}),
    (Lomere.Response311, wire.REPORT311_FIELDS,
     {"matchprice": 7.0, "matchqty": 7, "befsqty": 7, "leavesqty": 7, "cumqty": 7,
      "pricebase": 7}),
], ids=["310", "311"])
def test_every_field_reads_its_own_position(make, names, numeric):
    values = [" 7 " if name in numeric else f" {name} " for name in names]
    r = make(values)
    for name in names:
        want = numeric.get(name, f" {name} ")
        assert getattr(r, name) == want and type(getattr(r, name)) is type(want), name
    assert make(values + ["extra"]).pricebase == 7
    with pytest.raises(IndexError):
        make(values[:-1])
    for wrong in (tuple(values), "a\x01b", None):
        with pytest.raises(TypeError, match="'data'"):
            make(wrong)
    with pytest.raises(ValueError):
        make([("abc" if name in numeric else "") for name in names])


def test_report_records_carry_their_descriptions():
    assert Lomere.Response310.__doc__ == "回報資料" and Lomere.Response311.__doc__ == "成回"
    r = fill(execid="X1", ordexecid="O1", orderno=" N1")
    assert (r.execid, r.ordexecid, r.orderno) == ("X1", "O1", " N1")


# ---- order reports -----------------------------------------------------------------------

def test_new_order_report_confirms_and_files_the_order(lomere):
    seq, _, _ = send(lomere)
    rec = lomere._SeqData[seq]
    out = lomere.parse_reply(report(exectype="0", orderno="N0001", networkid="W1",
                                    leavesqty=10, cumqty=0, tradedate="20261213",
                                    ordertime="09:00:01", pricebase=2, price="1"), seq + " ")
    assert out is rec
    assert status(rec) == ("委託成功", "0000") and rec.rawstatus == "12"
    assert quantities(rec) == (10, 0, 0)
    assert (rec.orderno, rec.networkid, rec.tradedate, rec.ordertime, rec.pricebase) == \
        ("N0001", "W1", "20261213", "09:00:01", 2)
    assert rec.seq == seq + " " and rec.price == 5012.25
    assert lomere._ordernoData["N0001"] is rec and lomere._NetWorkidData["W1"] is rec
    assert list(lomere._SeqData) == [seq]
    # now the order can be amended
    lomere.order_send(request(exectype="4", orderno="N0001"))
    assert status(rec) == ("取消中", "0002")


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


def test_report_lookup_by_sequence_then_order_number(lomere):
    rec = kept(lomere)
    assert lomere.parse_reply(report(exectype="4", orderno="N0001"), " 0001\t") is rec
    assert lomere.parse_reply(report(exectype="4", orderno="N0001"), "   ") is rec
    assert lomere.parse_reply(report(exectype="4", orderno="N0001"), "7777") is rec
    assert list(lomere._SeqData) == ["0001"] and list(lomere._ordernoData) == ["N0001"]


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


def test_new_records_are_filed_only_under_keys_they_have(lomere):
    rec = lomere.parse_reply(report(exectype="0", orderno="", networkid="", leavesqty=1), " ")
    assert not (lomere._SeqData or lomere._ordernoData or lomere._NetWorkidData)
    again = lomere.parse_reply(report(exectype="0", orderno="", leavesqty=1), "")
    assert again is not rec


def test_report_round_trip_through_frames(lomere):
    seq, msg, _ = send(lomere)
    assert wire.read_frame(msg).function == b"210"
    answer = wire.frame("310", seq, wire.report310(exectype="0", orderno="N0001", orderqty=10,
                                                   leavesqty=10, orderstatus="委託成功"))
    got = wire.read_frame(answer)
    rec = lomere.parse_reply(Lomere.Response310(wire.fields_of(got.body)), got.seq.decode())
    assert rec is lomere._SeqData[seq] and status(rec) == ("委託成功", "0000")
    assert rec.seq == seq.ljust(10)


# ---- match reports -----------------------------------------------------------------------

def test_fills_move_a_confirmed_order(lomere):
    rec = kept(lomere)
    out, m = lomere.parse_match(fill(exectype="1", orderno="N0001", execid="X1", matchqty=4,
                                     leavesqty=6, cumqty=4, matchprice="5012.5",
                                     networkid="W1", tradedate="20261213", pricebase=2,
                                     symbol="ES", ordexecid="OX"), "")
    assert out is rec and isinstance(m, FMatchReply) and lomere._matchData["X1"] is m
    assert quantities(rec) == (6, 4, 0) and status(rec) == ("部份成交", "0003")
    assert (rec.rawstatus, rec.networkid, rec.tradedate, rec.pricebase) == \
        ("122", "W1", "20261213", 2)
    assert (m.matchseq, m.matchqty, m.matchprice, m.orderno, m.symbol, m.pricebase) == \
        ("X1", 4, 5012.5, "N0001", "ES", 2)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", m.mdate)
    lomere.parse_match(fill(exectype="2", orderno="N0001", execid="X2", matchqty=6,
                            leavesqty=0, cumqty=10), "")
    assert quantities(rec) == (0, 10, 0) and status(rec) == ("完全成交", "0004")
    assert rec.rawstatus == "1222"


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


def test_a_repeated_fill_is_ignored(lomere):
    rec = kept(lomere)
    lomere.parse_match(fill(exectype="1", orderno="N0001", execid="X1", cumqty=1,
                            leavesqty=9), "")
    snapshot = dict(vars(rec))
    assert lomere.parse_match(fill(exectype="1", orderno="N0001", execid="X1", cumqty=5,
                                   leavesqty=5), "") is None
    assert vars(rec) == snapshot and len(lomere._matchData) == 1


def test_fills_without_execution_id_are_each_applied(lomere):
    rec = kept(lomere)
    for cum in (1, 2):
        assert lomere.parse_match(fill(exectype="1", orderno="N0001", execid="", cumqty=cum,
                                       leavesqty=10 - cum), "") is not None
    assert rec.matchqty == 2 and rec.rawstatus == "1222" and "" not in lomere._matchData


def test_a_fill_that_failed_is_not_taken_as_seen(lomere):
    rec = kept(lomere)
    rec.matchqty = "broken"
    with pytest.raises(TypeError, match="matchqty"):
        lomere.parse_match(fill(exectype="1", orderno="N0001", execid="X1", cumqty=1,
                                leavesqty=9), "")
    assert "X1" not in lomere._matchData
    rec.matchqty = 0
    assert lomere.parse_match(fill(exectype="1", orderno="N0001", execid="X1", cumqty=1,
                                   leavesqty=9), "")
    assert rec.matchqty == 1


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


# ---- rejections --------------------------------------------------------------------------

def test_rejections(lomere):
    rec = kept(lomere)
    seq, _, _ = lomere.order_send(request(exectype="4", orderno="N0001"))
    assert lomere.parse_error("E012   ", "餘額不足", seq) is rec
    assert status(rec) == ("中台回覆錯誤:E012    餘額不足", "9999") and rec.rawstatus == "1"
    assert quantities(rec) == (10, 0, 0)
    assert lomere.parse_error("1", "bad", "") is None
    assert lomere.parse_error("1", "bad", "4444") is None


def test_rejection_prefers_the_new_order_table(lomere):
    new_seq, _, _ = send(lomere)
    new = lomere._SeqData[new_seq]
    other = kept(lomere)
    lomere._NewSeqData[new_seq] = other
    assert lomere.parse_error("9", "x", new_seq) is new and new.statuscode == "9999"
    assert other.statuscode == "0000"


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
