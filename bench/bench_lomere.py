"""Throughput of the foreign order protocol: requests encoded, numbered, framed and booked,
and order and match reports applied to the book.

Run with the built package on PYTHONPATH:  python3 bench/bench_lomere.py [seconds]
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from order_helpers import fill_applier, filled, rate  # noqa: E402
from sim import trade as wire  # noqa: E402
from korvex.trade.lomere import Lomere  # noqa: E402

SPREAD = dict(exectype="0", productkind="3", brokerid="F002000", investoracno="1234567",
              exchange="CME", symbol="ES", maturitymonthyear="202503", putorcall="F",
              side1="B", symbol2="ES", maturitymonthyear2="202506", putorcall2="F", side2="S",
              bs="B", ordertype="L", price=12.25, orderqty=5, ordercondition="R",
              loginid="A123456789", note="bench")


def main(seconds):
    request = filled(Lomere.Send210, SPREAD)
    rate("convert_to_bytes (40-field body)", lambda i: Lomere.convert_to_bytes(request),
         seconds)
    rate("convert_to_str (signed text)", lambda i: Lomere.convert_to_str(request), seconds)

    lomere = Lomere()
    lomere._beginseq = "B"     # keeps a long run inside the 10-byte header field
    rate("order_send (number, encode, frame, book)", lambda i: lomere.order_send(request),
         seconds)

    count = 2000
    book = Lomere()
    seqs = [book.order_send(request)[0] for _ in range(count)]
    reports = [wire.report310(exectype="0", orderno=f"N{i}", orderqty=5, price="12.25",
                              leavesqty=5, orderstatus="委託成功", symbol="ES", symbol2="ES")
               for i in range(count)]
    split = [wire.fields_of(body) for body in reports]
    rate("order report: Response310 + parse_reply",
         lambda i: book.parse_reply(Lomere.Response310(split[i % count]), seqs[i % count]),
         seconds)
    rate("order report with Big5 decode and split",
         lambda i: book.parse_reply(Lomere.Response310(wire.fields_of(reports[i % count])),
                                    seqs[i % count]), seconds)

    fills = [wire.fields_of(wire.report311(exectype="1", orderno=f"N{i % count}",
                                           execid=f"X{i}", matchqty=1, leavesqty=4, cumqty=1,
                                           matchprice="12.25"))
             for i in range(100000)]

    rate("match report: Response311 + parse_match", fill_applier(book, Lomere.Response311, fills),
         seconds)


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 1.0)
