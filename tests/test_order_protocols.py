"""What both order protocols do alike (domestic Ravik, foreign Lomere), each behaviour once,
run over the table of the two protocols (order_helpers.py): a failure names the protocol."""
import struct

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
    book._beginseq = "ABCDE"
    assert book.getseq() == "ABCDE0003"
    book._order_current_serial = 9998
    assert [book.getseq() for _ in range(2)] == ["ABCDE9999", "ABCDE10000"]
    book._beginseq = "VWXYZ"
    assert book.getseq() == "VWXYZ10001" and book._order_current_serial == 10001


def test_concurrent_callers_get_every_number_once(book):
    got = draw_numbers(book)
    assert sorted(int(s) for s in got) == list(range(1, 4001))


def test_a_number_longer_than_the_header_field_is_refused(proto, book):
    book._beginseq = "ABCDE"
    book._order_current_serial = 99998
    seq, msg, _ = proto.send(book)
    assert seq == "ABCDE99999" and wire.read_frame(msg).seq == b"ABCDE99999"
    with pytest.raises(ValueError, match="10-byte"):
        proto.send(book)
    assert list(book._SeqData) == ["ABCDE99999"]
    assert book.getseq() == "ABCDE100001"   # the counter itself is never capped
