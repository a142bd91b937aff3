"""Report quantities whose arithmetic does not fit 64 bits, on both order protocols: the report
fails with OverflowError and leaves the order book and its records as they were, never a
wrapped quantity."""

import pytest

from order_helpers import DOMESTIC, FOREIGN
from korvex.trade.lomere import Lomere
from korvex.trade.ravik import Ravik

MAX = 2**63 - 1

TABLES = ("_SeqData", "_NewSeqData", "_ordernoData", "_matchData", "_NetWorkidData")

# Each row: protocol class, its factories, the reports that set the book up, and the report
# that cannot be applied. A report is ("reply" | "fill", fields).
CASES = {
    "domestic cancel beyond a huge order": (
        Ravik, DOMESTIC,
        [("reply", dict(exectype="0", orderno="N1", orderqty=MAX, leavesqty=5))],
        ("reply", dict(exectype="4", orderno="N1", befsqty=0, leavesqty=1))),
    "domestic fills past the limit": (
        Ravik, DOMESTIC,
        [("reply", dict(exectype="0", orderno="N1", orderqty=5, leavesqty=5)),
         ("fill", dict(exectype="1", orderno="N1", execid="X1", matchqty=MAX))],
        ("fill", dict(exectype="1", orderno="N1", execid="X2", matchqty=2))),
    "domestic cancel of an order the book lacks": (
        Ravik, DOMESTIC, [],
        ("reply", dict(exectype="4", orderno="N1", befsqty=MAX, leavesqty=-1))),
    "foreign report on a kept order": (
        Lomere, FOREIGN,
        [("reply", dict(exectype="0", orderno="N1", orderqty=10, leavesqty=10))],
        ("reply", dict(exectype="0", orderno="N1", leavesqty=MAX, cumqty=MAX))),
    "foreign fill on a kept order": (
        Lomere, FOREIGN,
        [("reply", dict(exectype="0", orderno="N1", orderqty=10, leavesqty=MAX))],
        ("fill", dict(exectype="1", orderno="N1", execid="X1", leavesqty=MAX, cumqty=MAX))),
    "foreign report for an order the book lacks": (
        Lomere, FOREIGN, [],
        ("reply", dict(exectype="0", orderno="N1", orderqty=0, leavesqty=MAX, cumqty=MAX))),
}


def apply(book, protocol, kind, fields):
    if kind == "reply":
        return book.parse_reply(protocol.report(**fields), "")
    return book.parse_match(protocol.fill(**fields), "")


def snapshot(book):
    tables = {name: dict(getattr(book, name)) for name in TABLES}
    records = {id(rec): dict(vars(rec)) for table in tables.values() for rec in table.values()}
    return tables, records


@pytest.mark.parametrize("case", CASES)
def test_quantities_beyond_64_bits_fail_and_change_nothing(case):
    book_class, protocol, setup, (kind, fields) = CASES[case]
    book = book_class()
    for step in setup:
        apply(book, protocol, *step)
    before = snapshot(book)
    with pytest.raises(OverflowError):
        apply(book, protocol, kind, fields)
    assert snapshot(book) == before
