"""What both order protocols do alike (domestic Ravik, foreign Lomere), each behaviour once,
run over the table of the two protocols (order_helpers.py): a failure names the protocol."""
import struct
import time
from datetime import datetime

import pytest

from sim import trade as wire
from order_helpers import PROTOCOLS, draw_numbers, status


@pytest.fixture(params=PROTOCOLS, ids=str)
def proto(request):
    return request.param


@pytest.fixture
def book(proto):
    return proto.cls()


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


def test_a_request_that_cannot_be_framed_is_not_booked(proto, book):
    with pytest.raises(struct.error):
        proto.send(book, note="x" * 70000)
    assert not book._SeqData
    rec = proto.keep(book)
    with pytest.raises(struct.error):
        book.order_send(proto.request(exectype="4", orderno="N0001", note="x" * 70000))
    assert book._ordernoData["N0001"] is rec
    assert status(rec) == ("委託成功", "0000") and rec.rawstatus == "12"
    assert not book._NewSeqData


def test_amendment_of_an_order_the_book_lacks_spends_a_number_only(proto, book):
    with pytest.raises(KeyError):
        book.order_send(proto.request(exectype="4", orderno="NOPE"))
    with pytest.raises(KeyError):
        book.order_send(proto.request(exectype="5", orderno=""))
    assert book._order_current_serial == 2 and book.getseq() == "0003"
    assert not book._NewSeqData and not book._SeqData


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


# ---- fills ---------------------------------------------------------------------------------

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
