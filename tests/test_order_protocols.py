"""What both order protocols do alike (domestic Ravik, foreign Lomere), each behaviour once,
run over the table of the two protocols (order_helpers.py): a failure names the protocol. Where
they do it with other values (layouts, codes, the keys an order is filed under), a table here
gives each protocol's; the rules of one protocol alone are in test_ravik.py and
test_lomere.py."""
import re
import time
from datetime import datetime

import pytest

from korvex.trade.lomere import Lomere
from korvex.trade.mondrel import DMatchReply, DOrderReply
from korvex.trade.ravik import Ravik
from korvex.trade.veltrix import FMatchReply, FOrderReply
from sim import trade as wire
from order_helpers import (DOMESTIC, DOMESTIC_NEW, FOREIGN, FOREIGN_NEW, FOREIGN_SPREAD,
                           PROTOCOLS, draw_numbers, status)


@pytest.fixture(params=PROTOCOLS, ids=str)
def proto(request):
    return request.param


@pytest.fixture
def book(proto):
    return proto.cls()


def rows(table):
    """Parametrize rows of a table of (protocol, case id, values...): each test id names the
    protocol, then the case."""
    return [pytest.param(proto, *values, id=f"{proto}-{case}") for proto, case, *values in table]


def quantities(rec):
    return rec.orderqty, rec.nomatchqty, rec.matchqty, rec.delqty


# ---- request bodies ------------------------------------------------------------------------

# The body and the signed text of a request record left at its defaults.
DEFAULT_REQUESTS = {
    DOMESTIC: (bytes.fromhex("01 01 01 01 01 01 01 01 01 30 01 30 01 01 01 01 73 01 01 41 01 "
                             "39 39 39 01 01 01 01 01 4E 01 01 01 01 01 30 01 01"),
               " " * 9 + "0 0    s  A 999     N   0  "),
    FOREIGN: (b"\x01" * 19 + b"0\x010\x010\x01" + b"\x01" * 3 + b"s\x01\x01A\x01999\x01"
              + b"\x01" * 4 + b"N\x01" + b"\x01" * 4 + b"0\x01\x01",
              " " * 19 + "0 0 0    s  A 999     N   0  "),
}


def test_default_request_body_and_signed_text(proto):
    s = proto.request_record()
    body, text = DEFAULT_REQUESTS[proto]
    assert proto.cls.convert_to_bytes(s) == body == proto.body()
    assert proto.cls.convert_to_str(s) == text == proto.signed_text()
    with pytest.raises(TypeError):
        proto.request_record("x")


@pytest.mark.parametrize("proto, fields", rows([
    (DOMESTIC, "single", DOMESTIC_NEW),
    (FOREIGN, "single", FOREIGN_NEW),
    (FOREIGN, "two legs", FOREIGN_SPREAD),
]))
def test_signed_request_carries_its_signed_text_and_signature(proto, fields):
    s = proto.request(**fields, id="SIGNER")
    s.oridata = proto.cls.convert_to_str(s)
    s.signdata = "c2lnbmF0dXJl"
    assert s.oridata == proto.signed_text(**fields, id="SIGNER")
    assert "c2lnbmF0dXJl" not in s.oridata
    body = proto.cls.convert_to_bytes(s)
    assert body == proto.body(**fields, id="SIGNER", oridata=s.oridata, signdata="c2lnbmF0dXJl")
    read = proto.read_body(body)
    assert {k: read[k] for k in fields} == {
        k: v if isinstance(v, str) else repr(v) for k, v in fields.items()}


# The fields of a request with their defaults, and one that the encoders read, left out of a
# stand-in request.
OMITTED = {DOMESTIC: (wire.SEND200_FIELDS, "price"), FOREIGN: (wire.SEND210_FIELDS, "stopprice")}


def test_encoders_take_an_ignored_leading_argument(proto):
    s = proto.request(**proto.new)
    text = proto.signed_text(**proto.new)
    assert proto.cls.convert_to_str(s) == proto.cls.convert_to_str(object(), s) == \
        proto.cls().convert_to_str(obj=s) == text
    assert proto.cls.convert_to_bytes(None, s) == proto.body(**proto.new)
    with pytest.raises(TypeError):
        proto.cls.convert_to_str()
    fields, omitted = OMITTED[proto]
    partial = {name: value for name, value in fields if name != omitted}
    with pytest.raises(AttributeError, match=omitted):
        proto.cls.convert_to_bytes(type("Partial", (), partial)())


@pytest.mark.parametrize("proto, field, value, text", rows([
    (DOMESTIC, "float", "price", 98.0, "98.0"),
    (DOMESTIC, "int", "price", 98, "98"),
    (DOMESTIC, "negative", "orderqty", -3, "-3"),
    (DOMESTIC, "beyond 64 bits", "orderqty", 2 ** 70, str(2 ** 70)),
    (DOMESTIC, "bool", "price", True, "True"),
    (DOMESTIC, "not ASCII", "note", "中文", "中文"),
    (DOMESTIC, "separator", "note", "a\x01b c", "a\x01b c"),  # written unchanged; sending refuses it
    (FOREIGN, "float", "price", 12.5, "12.5"),
    (FOREIGN, "whole float", "price", 100.0, "100.0"),
    (FOREIGN, "int", "price", 100, "100"),
    (FOREIGN, "small float", "stopprice", 1e-05, "1e-05"),
    (FOREIGN, "large float", "stopprice", 1e16, "1e+16"),
    (FOREIGN, "negative", "orderqty", -3, "-3"),
    (FOREIGN, "None", "pricebase", None, "None"),
    (FOREIGN, "bool", "ae", True, "True"),
    (FOREIGN, "not ASCII", "note", "中文", "中文"),
    (FOREIGN, "separator", "note", "a\x01b c", "a\x01b c"),
]))
def test_field_text_forms(proto, field, value, text):
    s = proto.request(**{field: value})
    body = proto.cls.convert_to_bytes(s)
    assert body == proto.body(**{field: value})
    assert text.encode() + b"\x01" in body
    assert proto.cls.convert_to_str(s) == proto.signed_text(**{field: value})


# ---- refused and unbuildable requests ----------------------------------------------------

@pytest.mark.parametrize("proto, field, value", [
    pytest.param(p, field, value, id=f"{p}-{field}")
    for p in PROTOCOLS for field, value in p.control_fields])
def test_control_characters_are_refused_before_numbering(proto, book, field, value):
    with pytest.raises(ValueError, match=f"'{field}'"):
        proto.send(book, **{field: value})
    assert book._order_current_serial == 0 and not book._SeqData


def test_prices_are_checked_where_the_request_sets_them(proto, book):
    """A new order and a price change set the price: it must be a number. A cancellation or a
    reduction repeats the kept order's price, which is left to the broker."""
    proto.keep(book)
    for kind in ("0", "m"):
        with pytest.raises(ValueError, match="field 'price' holds None, not a number"):
            book.order_send(proto.request(**{**proto.new, "exectype": kind, "orderno": "N0001",
                                             "price": None}))
    assert book._order_current_serial == 1
    for kind in ("4", "5"):
        book.order_send(proto.request(exectype=kind, orderno="N0001", price=None, orderqty=1))
    assert book._order_current_serial == 3


TOO_LONG = re.compile(r"field 'note' is too long for its frame: the body would be \d+ bytes, "
                      r"and the frame's length field carries at most 65535")


def test_a_request_too_long_for_its_frame_is_neither_numbered_nor_booked(proto, book):
    with pytest.raises(ValueError) as refused:
        proto.send(book, note="x" * 70000)
    assert TOO_LONG.fullmatch(str(refused.value))
    assert not book._SeqData and book._order_current_serial == 0
    rec = proto.keep(book)
    with pytest.raises(ValueError, match=TOO_LONG):
        book.order_send(proto.request(exectype="4", orderno="N0001", note="x" * 70000))
    assert book._ordernoData["N0001"] is rec and book._order_current_serial == 1
    assert status(rec) == ("委託成功", "0000") and rec.rawstatus == "12"
    assert not book._NewSeqData


def test_amendment_of_an_order_the_book_lacks_spends_a_number_only(proto, book):
    with pytest.raises(KeyError):
        book.order_send(proto.request(exectype="4", orderno="NOPE"))
    with pytest.raises(KeyError):
        book.order_send(proto.request(exectype="5", orderno=""))
    assert book._order_current_serial == 2 and book.getseq() == "0003"
    assert not book._NewSeqData and not book._SeqData


# ---- sending ---------------------------------------------------------------------------------

# A new order: what is sent beside the plain order's fields, the record class it is booked in,
# and the record's fields taken from the request.
NEW_ORDERS = {
    DOMESTIC: (dict(tradedate="19990101"), DOrderReply,
               dict(orderqty=5, price=17000.0, productid="TXFA7", note="n1", loginid="A123456789",
                    order_src="A", aeflag="0")),
    FOREIGN: (dict(tradedate="19990101", pricebase=7, stopprice=5000.5), FOrderReply,
              dict(orderqty=10, price=5012.25, stopprice=5000.5, pricebase=0, exchange="CME",
                   symbol="ES", maturitymonthyear="202503", side1="B", note="n1",
                   loginid="A123456789", order_src="A", aeflag="0")),
}


def test_new_order_is_numbered_framed_and_booked(proto, book):
    sent, record_class, booked = NEW_ORDERS[proto]
    fields = {**proto.new, **sent}
    today = {time.strftime("%Y%m%d")}
    seq, msg, plain = book.order_send(proto.request(**fields))
    today.add(time.strftime("%Y%m%d"))
    assert seq == "0001"
    frame = wire.read_frame(msg)
    assert (frame.head, frame.seq, frame.function, frame.systemcode, frame.returncode,
            frame.encode) == (0x30, b"0001      ", proto.function, b"API", b"0000000", b"1")
    assert frame.body == proto.body(**fields)
    assert wire.shift_left(plain) == msg and plain[50:-1] == frame.body

    rec = book._SeqData[seq]
    assert isinstance(rec, record_class) and rec.seq == seq
    assert status(rec) == ("委託中", "STAR") and rec.rawstatus == "1"
    assert (rec.matchqty, rec.nomatchqty, rec.delqty) == (0, 0, 0)
    assert {k: getattr(rec, k) for k in booked} == booked
    assert rec.tradedate in today        # the date of the sending, not the request's
    assert (rec.networkid, rec.odrsrc) == ("", "")   # left to the reports
    assert re.fullmatch(r"\d\d:\d\d:\d\d", rec.ordertime)
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", rec.mdate)
    assert not (book._NewSeqData or book._ordernoData or book._NetWorkidData)


# The amendment requests as the trading client fills them from the kept order: the fields of
# every kind, then each kind's own. A price change ("m", and the upper-case "M" alike) takes
# the request's order type, price and condition into the record.
AMENDED = {
    DOMESTIC: dict(orderno="N0001", productkind="F", brokerid="F002000", investoracno="1234567",
                   productid="TXFA7", bs="B", loginid="A123456789", note="amend"),
    FOREIGN: dict(FOREIGN_SPREAD, orderno="N0001", note="amend"),
}
AMENDMENTS = [
    (DOMESTIC, "cancel", dict(exectype="4", ordertype="L", price=17000.0, orderqty=5,
                              ordercondition="R")),
    (DOMESTIC, "reduce", dict(exectype="5", ordertype="L", price=17000.0, orderqty=2,
                              ordercondition="R")),
    (DOMESTIC, "change", dict(exectype="m", ordertype="M", price=16950.5, orderqty=5,
                              ordercondition="I")),
    (DOMESTIC, "change upper", dict(exectype="M", ordertype="M", price=16950.5, orderqty=5,
                                    ordercondition="I")),
    (FOREIGN, "cancel", dict(exectype="4")),
    (FOREIGN, "reduce", dict(exectype="5", orderqty=3)),
    (FOREIGN, "change", dict(exectype="m", ordertype="M", price=5010.5, ordercondition="I",
                             stopprice=4990.0)),
    (FOREIGN, "change upper", dict(exectype="M", ordertype="M", price=5010.5,
                                   ordercondition="I", stopprice=4990.0)),
]
# The pending status (text, code, markers) an amendment leaves, by kind: the domestic
# reduction is not answered yet ("STAR"), the foreign one carries its final code.
PENDING = {"4": ("取消中", "0002", "1"), "m": ("改價中", "0006", "1"),
           "M": ("改價中", "0006", "1")}
PENDING_REDUCTION = {DOMESTIC: ("減量中", "STAR", "12"), FOREIGN: ("減量中", "0001", "12")}
# The record's fields that no amendment changes (a price change's stop price included).
UNCHANGED = {DOMESTIC: {}, FOREIGN: dict(stopprice=0)}


@pytest.mark.parametrize("proto, amendment", rows(AMENDMENTS))
def test_amendment_frame_and_pending_status(proto, amendment):
    book = proto.cls()
    rec = proto.keep(book)
    assert rec.rawstatus == "12"
    before = quantities(rec)
    fields = dict(AMENDED[proto], **amendment)
    seq, msg, _ = book.order_send(proto.request(**fields))
    assert seq == "0002"
    body = wire.read_frame(msg).body
    assert body == proto.body(**fields) and proto.read_body(body)["opencloseflag"] == ""

    assert book._NewSeqData[seq] is rec and book._ordernoData["N0001"] is rec
    assert seq not in book._SeqData
    kind = fields["exectype"]
    pending = PENDING_REDUCTION[proto] if kind == "5" else PENDING[kind]
    assert (rec.orderstatus, rec.statuscode, rec.rawstatus) == pending
    assert rec.seq == "0001" and rec.note == "amend"
    if kind in "mM":
        assert (rec.ordertype, rec.price, rec.ordercondition) == \
            (fields["ordertype"], fields["price"], fields["ordercondition"])
    else:
        assert (rec.ordertype, rec.price, rec.ordercondition) == ("L", proto.new["price"], "R")
    assert quantities(rec) == before
    assert {k: getattr(rec, k) for k in UNCHANGED[proto]} == UNCHANGED[proto]


def test_other_request_kinds_are_framed_but_not_booked(proto, book):
    rec = proto.keep(book)
    before = dict(vars(rec))
    tables = ("_SeqData", "_NewSeqData", "_ordernoData", "_NetWorkidData")
    booked = {name: dict(getattr(book, name)) for name in tables}
    for kind, orderno in (("8", "N0001"), ("x", "N0001"), ("8", "N1")):  # N1: not in the book
        seq, msg, _ = book.order_send(proto.request(exectype=kind, orderno=orderno))
        frame = wire.read_frame(msg)
        assert frame.function == proto.function and frame.seq.strip() == seq.encode()
    assert seq == "0004" and vars(rec) == before
    assert {name: dict(getattr(book, name)) for name in tables} == booked


# ---- sequence numbers --------------------------------------------------------------------

def test_sequence_numbers(book):
    assert [book.getseq(), book.getseq()] == ["0001", "0002"]
    book._beginseq = "ABCDE"   # a prefix the counter has not run under starts it again
    assert book.getseq() == "ABCDE0001"
    book._order_current_serial = 9998
    assert [book.getseq() for _ in range(2)] == ["ABCDE9999", "ABCDE10000"]
    book._beginseq = "ABCDE"   # the same prefix runs on
    assert book.getseq() == "ABCDE10001"
    book._beginseq = "VWXYZ"
    assert book.getseq() == "VWXYZ0001" and book._order_current_serial == 1
    book._beginseq = "ABCDE"   # one it ran under before goes on where it left off
    assert book.getseq() == "ABCDE10002" and book._order_current_serial == 10002
    book._beginseq = ""
    assert book.getseq() == "0003"


def test_concurrent_callers_get_every_number_once(book):
    got = draw_numbers(book)
    assert sorted(int(s) for s in got) == list(range(1, 4001))


def test_a_number_longer_than_the_header_field_is_refused(proto, book):
    book._beginseq = "ABCDE"
    book._order_current_serial = 99998
    seq, msg, _ = proto.send(book)
    assert seq == "ABCDE99999" and wire.read_frame(msg).seq == b"ABCDE99999"
    with pytest.raises(ValueError) as refused:
        proto.send(book)
    assert str(refused.value) == ('sequence number ABCDE100000 does not fit the 10-byte header '
                                  'field: prefix "ABCDE" numbers 99999 requests, a new prefix '
                                  'starts again')
    assert list(book._SeqData) == ["ABCDE99999"]
    assert book.getseq() == "ABCDE100001"   # the counter itself is never capped
    book._beginseq = "ABCD"
    book._order_current_serial = 999999
    with pytest.raises(ValueError, match='prefix "ABCD" numbers 999999 requests'):
        proto.send(book)
    book._beginseq = "FGHIJ"
    assert proto.send(book)[0] == "FGHIJ0001"


# ---- report layouts ------------------------------------------------------------------------

def numbers(floats, whole):
    """What a layout reads from the text " 7 ": a floating-point 7 for the names in `floats`, a
    whole 7 for those in `whole`."""
    return {**dict.fromkeys(floats.split(), 7.0), **dict.fromkeys(whole.split(), 7)}


# Each report layout: the record class, its field names, the fields read as numbers from the
# text " 7 ", the fields whose blanks are removed, and what it refuses as its list of fields
# (TypeError): the foreign layouts take a list alone.
LAYOUTS = [
    (DOMESTIC, "300", Ravik.Response300, wire.REPORT300_FIELDS,
     numbers("price", "orderqty befsqty leavesqty"), {"oriseq"}, ("text",)),
    (DOMESTIC, "301", Ravik.Response301, wire.REPORT301_FIELDS,
     numbers("matchprice matchprice1 matchprice2",
             "matchqty befsqty leavesqty cumqty matchqty1 matchqty2"), set(), ("text",)),
    (FOREIGN, "310", Lomere.Response310, wire.REPORT310_FIELDS,
     numbers("price stopprice", "orderqty befsqty leavesqty cumqty pricebase"), set(),
     ("tuple", "text", "None")),
    (FOREIGN, "311", Lomere.Response311, wire.REPORT311_FIELDS,
     numbers("matchprice", "matchqty befsqty leavesqty cumqty pricebase"), set(),
     ("tuple", "text", "None")),
]


@pytest.mark.parametrize("proto, make, names, numeric, trimmed, refused", rows(LAYOUTS))
def test_every_field_reads_its_own_position(proto, make, names, numeric, trimmed, refused):
    values = [" 7 " if name in numeric else f" {name} " for name in names]
    r = make(values)
    for name in names:
        want = numeric.get(name, name if name in trimmed else f" {name} ")
        assert getattr(r, name) == want and type(getattr(r, name)) is type(want), name
    last = names[-1]
    assert getattr(make(values + ["extra"]), last) == getattr(r, last)
    with pytest.raises(IndexError):
        make(values[:-1])
    wrong = {"tuple": tuple(values), "text": "a\x01b", "None": None}
    for kind in refused:
        with pytest.raises(TypeError, match="'data'"):
            make(wrong[kind])
    with pytest.raises(ValueError):
        make([("abc" if name in numeric else "") for name in names])


# ---- order reports ---------------------------------------------------------------------------

def names(proto, seq):
    """How an order report names the request `seq` it answers: (its fields, its frame header's
    sequence)."""
    return ({proto.request_key: seq}, "") if proto.request_key else ({}, seq)


# A new-order report: what it carries beside the order number, the network id W1, the working
# lots and the trade date; the key it files the order under in `_NetWorkidData`; the record's
# fields after it. The domestic report names the network id of the order (`orinetworkid`) and
# its terms are copied (the open/close flag without blanks); the foreign one keeps the order's
# price.
CONFIRMATIONS = {
    DOMESTIC: (dict(orinetworkid="W9", opencloseflag=" 0 ", odrsrc="s"), "W9",
               dict(opencloseflag="0", odrsrc="s")),
    FOREIGN: (dict(cumqty=0, ordertime="09:00:01", pricebase=2, price="1"), "W1",
              dict(ordertime="09:00:01", pricebase=2, price=5012.25)),
}


def test_new_order_report_confirms_and_files_the_order(proto, book):
    seq, _, _ = proto.send(book)
    rec = book._SeqData[seq]
    carried, network_key, taken = CONFIRMATIONS[proto]
    qty = proto.new["orderqty"]
    named, header = names(proto, seq + " ")
    out = book.parse_reply(proto.report(exectype="0", orderno="N0001", networkid="W1",
                                        orderqty=qty, leavesqty=qty, tradedate="20261213",
                                        **carried, **named), header)
    assert out is rec
    assert status(rec) == ("委託成功", "0000") and rec.rawstatus == "12"
    assert (rec.nomatchqty, rec.matchqty, rec.delqty) == (qty, 0, 0)
    assert (rec.orderno, rec.networkid, rec.tradedate) == ("N0001", "W1", "20261213")
    assert {k: getattr(rec, k) for k in taken} == taken
    assert rec.seq == (header if proto.takes_header_seq else seq)
    assert book._ordernoData["N0001"] is rec and book._NetWorkidData[network_key] is rec
    assert list(book._SeqData) == [seq]
    # now the order can be amended
    book.order_send(proto.request(exectype="4", orderno="N0001"))
    assert status(rec) == ("取消中", "0002")


def test_report_lookup_by_request_then_order_number(proto, book):
    rec = proto.keep(book)
    # its request's number with blanks around, none, and one the book does not hold
    for request in (" 0001\t", "   ", "9999"):
        named, header = names(proto, request)
        for kind in ("4", "m"):
            report = proto.report(exectype=kind, orderno="N0001", **named)
            assert book.parse_reply(report, header) is rec, (request, kind)
    assert list(book._SeqData) == ["0001"] and list(book._ordernoData) == ["N0001"]


def test_reports_are_filed_only_under_keys_they_have(proto, book):
    first = book.parse_reply(proto.report(exectype="0", orderno="", networkid="", leavesqty=1),
                             " ")
    assert not (book._SeqData or book._ordernoData or book._NetWorkidData)
    assert book.parse_reply(proto.report(exectype="0", orderno="", leavesqty=1), "") \
        is not first


REPORT_FUNCTIONS = {DOMESTIC: "300", FOREIGN: "310"}


def test_report_round_trip_through_frames(proto, book):
    seq, msg, _ = proto.send(book)
    assert wire.read_frame(msg).function == proto.function
    qty = proto.new["orderqty"]
    values = dict(exectype="0", orderno="N0001", orderqty=qty, leavesqty=qty, ordercondition="R",
                  orderstatus="委託成功")
    if proto.request_key:
        values[proto.request_key] = seq
    answer = wire.frame(REPORT_FUNCTIONS[proto], seq, proto.report_body(**values))
    got = wire.read_frame(answer)
    rec = book.parse_reply(proto.reply(wire.fields_of(got.body)), got.seq.decode())
    assert rec is book._SeqData[seq] and status(rec) == ("委託成功", "0000")
    assert rec.seq == (seq.ljust(10) if proto.takes_header_seq else seq)


# ---- fills ---------------------------------------------------------------------------------

# A fill's record class, and what a fill carries beside its lots, price, network id and trade
# date: the foreign one its price base (taken into the order's record too) and contract.
FILLS = {DOMESTIC: (DMatchReply, {}, {}),
         FOREIGN: (FMatchReply, dict(pricebase=2, symbol="ES"), dict(pricebase=2))}


def test_fills_move_a_confirmed_order(proto, book):
    rec = proto.keep(book)
    qty = rec.orderqty
    match_class, carried, taken = FILLS[proto]
    out, m = book.parse_match(proto.fill_of(rec, "X1", 2, 2, matchprice="5012.5",
                                            networkid="W1", tradedate="20261213", **carried), "")
    assert out is rec and isinstance(m, match_class) and book._matchData["X1"] is m
    assert (rec.matchqty, rec.nomatchqty, rec.delqty) == (2, qty - 2, 0)
    assert status(rec) == ("部份成交", "0003") and rec.rawstatus == "12" + proto.fill_marker
    assert (rec.networkid, rec.tradedate) == ("W1", "20261213")
    assert {k: getattr(rec, k) for k in taken} == taken
    assert (m.matchseq, m.matchqty, m.matchprice, m.orderno) == ("X1", 2, 5012.5, "N0001")
    assert {k: getattr(m, k) for k in carried} == carried
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", m.mdate)
    book.parse_match(proto.fill_of(rec, "X2", qty - 2, qty, exectype="2"), "")
    assert (rec.matchqty, rec.nomatchqty, rec.delqty) == (qty, 0, 0)
    assert status(rec) == ("完全成交", "0004") and rec.rawstatus == "12" + proto.fill_marker * 2


def test_a_kept_record_without_sequence_takes_the_fill_header_sequence(proto, book):
    rec = book.parse_reply(proto.report(exectype="0", orderno="N5", orderqty=2, leavesqty=2), "")
    assert rec.seq == ""
    # the domestic protocol counts the fill's quantity, the foreign one the cumulative quantity
    book.parse_match(proto.fill(exectype="1", orderno="N5", execid="X1", matchqty=1, cumqty=1),
                     "0009 ")
    assert rec.seq == "0009 "
    book.parse_match(proto.fill(exectype="1", orderno="N5", execid="X2", matchqty=1, cumqty=2),
                     "0010")
    assert rec.seq == "0009 "
    # a fill that names no order, under a blank header sequence, is filed under no key
    rec2, _ = book.parse_match(proto.fill(exectype="1", orderno="", networkid="", execid="X3"),
                               "  ")
    assert rec2 not in book._ordernoData.values() and len(book._SeqData) == 0


def test_a_repeated_fill_is_ignored(proto, book):
    rec = proto.keep(book)
    book.parse_match(proto.fill_of(rec, "X1", 1, 1), "")
    snapshot = dict(vars(rec))
    assert book.parse_match(proto.fill_of(rec, "X1", 4, 5, matchprice="1"), "") is None
    assert vars(rec) == snapshot and len(book._matchData) == 1


def test_fills_without_execution_id_are_each_applied(proto, book):
    rec = proto.keep(book)
    for cum in (1, 2):
        assert book.parse_match(proto.fill_of(rec, "", 1, cum), "") is not None
    assert rec.matchqty == 2 and "" not in book._matchData
    assert rec.rawstatus == "12" + proto.fill_marker * 2


def test_a_fill_that_failed_is_not_taken_as_seen(proto, book):
    rec = proto.keep(book)
    rec.matchqty = "broken"
    with pytest.raises(TypeError, match="matchqty"):
        book.parse_match(proto.fill_of(rec, "X1", 1, 1), "")
    assert "X1" not in book._matchData
    rec.matchqty = 0
    assert book.parse_match(proto.fill_of(rec, "X1", 1, 1), "")
    assert rec.matchqty == 1


# ---- rejections ------------------------------------------------------------------------------

def test_rejection_of_a_pending_amendment(proto, book):
    rec = proto.keep(book, statuscode="9948")
    before = quantities(rec)
    seq, _, _ = book.order_send(proto.request(exectype="4", orderno="N0001"))
    assert book.parse_error("E012   ", "餘額不足", seq) is rec
    assert status(rec) == ("中台回覆錯誤:E012    餘額不足", "9999") and rec.rawstatus == "1"
    assert quantities(rec) == before


# Two amendments of a kept order (price P, type "L", condition "R", note "n1") pending at once,
# then the broker's answers to them in turn. A change writes its price, type, condition and
# note into the record when sent, a reduction its note; a refusal puts back what the refused
# amendment wrote, but for what a later amendment wrote since; an answer that takes an
# amendment settles what it wrote. Each row: the two amendments, then the answers in turn as
# (amendment, "refused" | "taken") with the terms (price, type, condition, note) after each.
CHANGE1 = dict(exectype="m", price=101.5, ordertype="M", ordercondition="I", note="a1")
CHANGE2 = dict(exectype="m", price=202.5, ordertype="L", ordercondition="F", note="a2")
REDUCE1 = dict(exectype="5", orderqty=1, note="a1")
REDUCE2 = dict(exectype="5", orderqty=1, note="a2")
KEPT_TERMS = ("P", "L", "R", "n1")
TWO_PENDING = {
    "both refused, the later first": (
        CHANGE1, CHANGE2, [(2, "refused", (101.5, "M", "I", "a1")),
                           (1, "refused", KEPT_TERMS)]),
    "both refused, the earlier first": (
        CHANGE1, CHANGE2, [(1, "refused", (202.5, "L", "F", "a2")),
                           (2, "refused", KEPT_TERMS)]),
    "the earlier taken, the later refused": (
        CHANGE1, CHANGE2, [(1, "taken", (101.5, "M", "I", "a2")),
                           (2, "refused", (101.5, "M", "I", "a1"))]),
    "the later taken, the earlier refused": (
        CHANGE1, CHANGE2, [(2, "taken", (202.5, "L", "F", "a2")),
                           (1, "refused", (202.5, "L", "F", "a2"))]),
    "a change and a reduction, both refused": (
        CHANGE1, REDUCE2, [(1, "refused", ("P", "L", "R", "a2")),
                           (2, "refused", KEPT_TERMS)]),
    "a reduction and a change, the change refused": (
        REDUCE1, CHANGE2, [(2, "refused", ("P", "L", "R", "a1")),
                           (1, "taken", ("P", "L", "R", "a1"))]),
    "a change and a reduction, the reduction taken, the change refused": (
        CHANGE1, REDUCE2, [(2, "taken", (101.5, "M", "I", "a2")),
                           (1, "refused", ("P", "L", "R", "a2"))]),
}
REFUSALS = ("error answer", "error report")


def terms(rec):
    return rec.price, rec.ordertype, rec.ordercondition, rec.note


def answer(proto, book, rec, seq, fields, outcome, how):
    """The broker's answer to amendment `seq` with request `fields`: refused (`how`: by an error
    answer, or by an error report) or taken (by the report of its kind). A report names the
    request and carries the order's lots and terms: a change taken, its own; else the record's
    (the reports copy some of them)."""
    if outcome == "refused" and how == "error answer":
        return book.parse_error("E000104", "refused", seq)
    kind = fields["exectype"] if outcome == "taken" else "8"
    carried = fields if kind == "m" else dict(zip(("price", "ordertype", "ordercondition"),
                                                  terms(rec)))
    qty = rec.orderqty
    named, header = names(proto, seq)
    report = proto.report(exectype=kind, orderno=rec.orderno, orderqty=qty, befsqty=qty,
                          leavesqty=qty - 1 if kind == "5" else qty,
                          orderstatus="改價失敗", statuscode="9948", **named,
                          **{k: carried[k] for k in ("price", "ordertype", "ordercondition")})
    return book.parse_reply(report, header)


@pytest.mark.parametrize("how", REFUSALS)
@pytest.mark.parametrize("case", TWO_PENDING)
def test_a_refused_amendment_leaves_the_order_as_it_was(proto, book, case, how):
    first, second, answers = TWO_PENDING[case]
    rec = proto.keep(book)
    price, lots = rec.price, quantities(rec)
    sent = {n: (book.order_send(proto.request(orderno="N0001", **fields))[0], fields)
            for n, fields in ((1, first), (2, second))}
    got, refusals = [], []
    for n, outcome, _ in answers:
        seq, fields = sent[n]
        assert answer(proto, book, rec, seq, fields, outcome, how) is rec
        got.append(terms(rec))
        if outcome == "refused":
            refusals.append(rec.statuscode)   # the status tells of the refusal
    assert got == [tuple(price if v == "P" else v for v in want) for _, _, want in answers]
    assert refusals == ["9999" if how == "error answer" else "9948"] * len(refusals)
    if all(outcome == "refused" for _, outcome, _ in answers):
        assert quantities(rec) == lots


def test_rejection_of_a_new_order_and_of_unknown_numbers(proto, book):
    seq, _, _ = proto.send(book)
    new = book._SeqData[seq]
    other = proto.keep(book)
    book._NewSeqData[seq] = other   # one number in both tables: the new order's record wins
    assert book.parse_error("0000001", "bad", seq) is new and new.statuscode == "9999"
    assert other.statuscode == "0000"
    assert book.parse_error("0000001", "bad", "") is None
    assert book.parse_error("0000001", "bad", "4444") is None


# ---- record clocks ------------------------------------------------------------------------

def just_after_a_second_boundary():
    """Returns once the wall clock has entered a new second, where a clock that lags (the
    kernel's coarse clock trails by up to a few milliseconds) still reads the old one."""
    time.sleep(max(0.0, 0.995 - time.time() % 1))
    second = int(time.time())
    while int(time.time()) == second:
        pass


def stamped(text, form="%Y-%m-%d %H:%M:%S"):
    return datetime.strptime(text, form)


def test_record_times_are_never_behind_the_wall_clock():
    """Every time and date text of an order's records, each checked against the wall clock
    read just before the call that wrote it, right after a second boundary."""
    def floor():
        return datetime.now().replace(microsecond=0)

    for _ in range(2):
        just_after_a_second_boundary()
        for proto in PROTOCOLS:
            book = proto.cls()
            before = floor()
            seq, _, _ = proto.send(book)
            new = book._SeqData[seq]
            assert stamped(new.tradedate + new.ordertime, "%Y%m%d%H:%M:%S") >= before, proto
            assert stamped(new.mdate) >= before, proto
            before = floor()
            rec = proto.keep(book)   # sent, then confirmed by its report
            assert stamped(rec.mdate) >= before, proto
            before = floor()
            kept, match = book.parse_match(proto.fill(exectype="1", orderno="N0001",
                                                      execid="X1", matchqty=1), rec.seq)
            assert kept is rec and stamped(match.mdate) >= before, proto
            assert stamped(rec.mdate) >= before, proto
            before = floor()
            assert book.parse_error("0000001", "bad", rec.seq) is rec, proto
            assert stamped(rec.mdate) >= before, proto
