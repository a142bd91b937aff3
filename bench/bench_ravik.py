"""Throughput of the domestic order protocol: requests numbered, encoded, framed and booked,
and order and match reports applied to the book.

Run with the built package on PYTHONPATH:  python3 bench/bench_ravik.py [seconds]
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))

from order_helpers import fill_applier, filled, rate  # noqa: E402
from sim import trade as wire  # noqa: E402
from korvex.trade.ravik import Ravik  # noqa: E402

NEW = dict(exectype="0", productkind="F", brokerid="F002000", investoracno="1234567",
           productid="TXFA7", bs="B", ordertype="L", price=17000.0, orderqty=5,
           ordercondition="R", opencloseflag="0", loginid="A123456789", note="bench")


def main(seconds):
    request = filled(Ravik.Send200, NEW)
    rate("convert_to_bytes (29-field body)", lambda i: Ravik.convert_to_bytes(request),
         seconds)

    ravik = Ravik()
    ravik._beginseq = "B"     # keeps a long run inside the 10-byte header field
    rate("order_send (number, encode, frame, book)", lambda i: ravik.order_send(request),
         seconds)

    reports = [wire.report300(exectype="0", orderno=f"N{i}", oriseq=f"{i:04d}", orderqty=5,
                              price="17000", leavesqty=5, ordercondition="R",
                              orderstatus="委託成功") for i in range(1, 2001)]
    split = [wire.fields_of(body) for body in reports]
    book = Ravik()
    for _ in range(len(split)):
        book.order_send(request)
    rate("order report: Response300 + parse_reply",
         lambda i: book.parse_reply(Ravik.Response300(split[i % 2000]), ""), seconds)
    rate("order report with Big5 decode and split",
         lambda i: book.parse_reply(Ravik.Response300(wire.fields_of(reports[i % 2000])), ""),
         seconds)

    fills = [wire.fields_of(wire.report301(exectype="1", orderno=f"N{i % 2000 + 1}",
                                           execid=f"X{i}", matchqty=1, matchprice="17000"))
             for i in range(100000)]

    rate("match report: Response301 + parse_match", fill_applier(book, Ravik.Response301, fills),
         seconds)


if __name__ == "__main__":
    main(float(sys.argv[1]) if len(sys.argv) > 1 else 1.0)
