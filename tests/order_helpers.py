"""Requests and reports for the order protocol tests (domestic Ravik, foreign Lomere): each
protocol's request record filled from keyword fields, its order and match reports as the
client reads them off the wire, and a confirmed order kept in its book. DOMESTIC and FOREIGN
are the two protocols as rows of one table."""
from korvex.trade.lomere import Lomere
from korvex.trade.ravik import Ravik
from sim import trade as wire

from helpers import at_once


class Protocol:
    """Factories for one protocol class `cls`. `new` holds the fields of a plain new order;
    `report_body`/`fill_body` build the wire bodies of its order and match reports; `keep`
    sends and confirms an order; `control_fields` are (field, value) pairs whose control
    characters a request may not carry.

    Its requests on the wire: `function` (the frame's function code), `body` and `signed_text`
    (a request's body and signed text from the fields that differ from the defaults),
    `read_body` (a body as field texts). Where its reports differ: `request_key`, the order
    report's field that names the request it answers (None: the frame header's sequence does);
    `takes_header_seq`, whether a kept record's `seq` becomes each report's header sequence;
    `fill_marker`, what a fill appends to a confirmed order's `rawstatus`."""

    def __init__(self, cls, request_record, reply, match, report_body, fill_body, new, keep=None,
                 control_fields=(), *, function, body, signed_text, read_body, request_key,
                 takes_header_seq, fill_marker):
        self.cls, self.name = cls, cls.__name__.lower()
        self.request_record, self.reply, self.match = request_record, reply, match
        self.report_body, self.fill_body, self.new = report_body, fill_body, new
        self.keep, self.control_fields = keep, control_fields
        self.function, self.body, self.signed_text = function, body, signed_text
        self.read_body, self.request_key = read_body, request_key
        self.takes_header_seq, self.fill_marker = takes_header_seq, fill_marker

    def __str__(self):
        return self.name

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

    def fill_of(self, rec, execid, qty, cum, **values):
        """A fill (a partial one unless `values` say otherwise) of `qty` lots of the kept order
        `rec`, `cum` filled in all, as both protocols read it: the domestic one counts
        `matchqty`, the foreign one takes `cumqty` and `leavesqty`."""
        return self.fill(**{"exectype": "1", "orderno": rec.orderno, "execid": execid,
                            "matchqty": qty, "cumqty": cum, "leavesqty": rec.orderqty - cum,
                            **values})


def status(rec):
    return rec.orderstatus, rec.statuscode


def draw_numbers(book, threads=8, each=500):
    """Sequence numbers drawn by `threads` threads at once, `each` per thread."""
    return at_once(book.getseq, threads, each)


# ---- the domestic protocol -------------------------------------------------------------------

DOMESTIC_NEW = dict(exectype="0", productkind="F", brokerid="F002000", investoracno="1234567",
                    subact="", productid="TXFA7", bs="B", ordertype="L", price=17000.0,
                    orderqty=5, ordercondition="R", opencloseflag="0", loginid="A123456789",
                    note="n1")


def domestic_report_on(rec, **values):
    """A report about `rec` that repeats its own order fields unless told otherwise."""
    base = dict(orderno=rec.orderno, oriseq=rec.seq, orderqty=rec.orderqty, price=rec.price,
                ordercondition=rec.ordercondition, ordertype=rec.ordertype,
                investoracno=rec.investoracno)
    return DOMESTIC.report(**{**base, **values})


def domestic_kept(ravik, orderno="N0001", **state):
    """A sent and confirmed order (markers "12"), then put into `state`."""
    seq, _, _ = DOMESTIC.send(ravik, orderqty=state.pop("orderqty", 5),
                              ordercondition=state.pop("ordercondition", "R"))
    rec = ravik._SeqData[seq]
    ravik.parse_reply(domestic_report_on(rec, exectype="0", orderno=orderno,
                                         leavesqty=rec.orderqty), "")
    for name, value in state.items():
        setattr(rec, name, value)
    return rec


DOMESTIC = Protocol(Ravik, Ravik.Send200, Ravik.Response300, Ravik.Response301, wire.report300,
                    wire.report301, DOMESTIC_NEW, domestic_kept,
                    control_fields=(("note", "a\x01b"), ("productid", "TX\nF"),
                                    ("signdata", "abc\r\n"), ("loginid", "\x1f")),
                    function=b"200", body=wire.order_body, signed_text=wire.signed_text,
                    read_body=wire.read_order_body, request_key="oriseq",
                    takes_header_seq=False, fill_marker="4")


# ---- the foreign protocol --------------------------------------------------------------------

# A one-leg futures order as the trading client fills it, and a two-leg spread.
FOREIGN_NEW = dict(exectype="0", productkind="1", brokerid="F002000", investoracno="1234567",
                   subact="S1", exchange="CME", symbol="ES", maturitymonthyear="202503",
                   putorcall="F", strikeprice="", side1="B", bs="B", ordertype="L",
                   price=5012.25, stopprice=0, orderqty=10, ordercondition="R",
                   opencloseflag="", pricebase=0, loginid="A123456789", note="n1")
FOREIGN_SPREAD = dict(FOREIGN_NEW, productkind="3", symbol2="ES", maturitymonthyear2="202506",
                      putorcall2="C", strikeprice2="5100", side2="S")


def foreign_kept(lomere, orderno="N0001", **state):
    """A sent order confirmed by its new-order report, then put into `state`."""
    seq, _, _ = FOREIGN.send(lomere, orderqty=state.pop("orderqty", 10))
    rec = lomere._SeqData[seq]
    lomere.parse_reply(FOREIGN.report(exectype="0", orderno=orderno, leavesqty=rec.orderqty),
                       seq)
    for name, value in state.items():
        setattr(rec, name, value)
    return rec


FOREIGN = Protocol(Lomere, Lomere.Send210, Lomere.Response310, Lomere.Response311,
                   wire.report310, wire.report311, FOREIGN_NEW, foreign_kept,
                   control_fields=(("note", "a\x01b"), ("symbol2", "E\nS"),
                                   ("signdata", "abc\r\n"), ("loginid", "\x1f")),
                   function=b"210", body=wire.foreign_order_body,
                   signed_text=wire.foreign_signed_text, read_body=wire.read_foreign_order_body,
                   request_key=None, takes_header_seq=True, fill_marker="2")

PROTOCOLS = (DOMESTIC, FOREIGN)
