"""Requests and reports for the order protocol tests (domestic Ravik, foreign Lomere): each
protocol's request record filled from keyword fields, and its order and match reports as the
client reads them off the wire."""
from sim import trade as wire

from helpers import at_once


class Protocol:
    """Factories for one protocol class. `new` holds the fields of a plain new order;
    `report_body`/`fill_body` build the wire bodies of its order and match reports."""

    def __init__(self, request_record, reply, match, report_body, fill_body, new):
        self.request_record, self.reply, self.match = request_record, reply, match
        self.report_body, self.fill_body, self.new = report_body, fill_body, new

    def request(self, **fields):
        s = self.request_record()
        for name, value in fields.items():
            setattr(s, name, value)
        return s

    def send(self, book, **fields):
        """Sends a new order: the plain one, with `fields` changed."""
        return book.order_send(self.request(**{**self.new, **fields}))

    def report(self, **values):
        """An order report as the client reads it off the wire: Big5, split at 0x01."""
        return self.reply(wire.fields_of(self.report_body(**values)))

    def fill(self, **values):
        return self.match(wire.fields_of(self.fill_body(**values)))


def status(rec):
    return rec.orderstatus, rec.statuscode


def draw_numbers(book, threads=8, each=500):
    """Sequence numbers drawn by `threads` threads at once, `each` per thread."""
    return at_once(book.getseq, threads, each)
