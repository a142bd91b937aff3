"""The account web service, on a `sim.http.HttpServer`, speaking korvex's JSON format.

Request: POST <base>/WS_GetJson with the JSON object {"code": "107", "body": {"TAG0": ...}}.
Reply: {"ok": true, "rows": [...]} with the rows scripted for that code, or
{"ok": false, "error": text} for a code scripted to fail. A request that is not this JSON is
refused with status 400 and {"ok": false, "error": "bad request"}. GET on the same path
answers {"ok": true} (the reachability probe).

A code without scripted rows answers from `books`: the rows of the account in "TAG0" for that
code (none for an unknown account), narrowed to the currency in "TAG4" when the body carries
one. The default books hold every query of the two default accounts of `sim.broker`:
domestic margin "107", positions "103", open-position summary "102", and the foreign
"009", "002", "021".
"""

import copy
from dataclasses import dataclass, field

from sim.http import Reply

PATH = "/WS_GetJson"

DOMESTIC_MARGIN, DOMESTIC_POSITIONS, DOMESTIC_SUMMARY = "107", "103", "102"
FOREIGN_MARGIN, FOREIGN_POSITIONS, FOREIGN_SUMMARY = "009", "002", "021"


def margin_row(actno, currency, equity, initial, foreign=False):
    row = {"actno": actno, "currency": currency, "prebalance": equity - 1500.0,
           "deposit": 1000.0, "realized": 800.0, "unrealized": -300.0, "commission": 50.0,
           "premium": 0.0, "equity": equity, "initialmargin": initial,
           "maintenancemargin": initial * 0.75, "available": equity - initial,
           "riskratio": round(equity / initial * 100, 2)}
    if not foreign:
        row["tax"] = 20.0
    return row


def domestic_position(actno, productid, bs, qty, avgprice, lastprice, kind="F"):
    return {"actno": actno, "productid": productid, "productkind": kind, "bs": bs,
            "prevqty": qty - 1, "buyqty": 1 if bs == "B" else 0,
            "sellqty": 1 if bs == "S" else 0, "qty": qty, "avgprice": avgprice,
            "lastprice": lastprice, "unrealized": (lastprice - avgprice) * qty * 200,
            "currency": "TWD"}


def domestic_summary(position):
    keys = ("actno", "productid", "productkind", "bs", "qty", "avgprice", "lastprice",
            "unrealized", "currency")
    return dict({k: position[k] for k in keys}, initialmargin=position["qty"] * 184000.0)


def foreign_position(actno, symbol, monthyear, bs, qty, avgprice, lastprice):
    return {"actno": actno, "exchange": "CME", "symbol": symbol, "monthyear": monthyear,
            "cp": "", "strikeprice": 0.0, "bs": bs, "prevqty": qty, "buyqty": 0,
            "sellqty": 0, "qty": qty, "avgprice": avgprice, "lastprice": lastprice,
            "unrealized": (lastprice - avgprice) * qty * 50, "currency": "USD"}


def foreign_summary(position):
    keys = ("actno", "exchange", "symbol", "monthyear", "cp", "strikeprice", "bs", "qty",
            "avgprice", "lastprice", "unrealized", "currency")
    return dict({k: position[k] for k in keys}, initialmargin=position["qty"] * 12650.0)


def account_book(actno):
    """The rows of every query code for one account."""
    positions = [domestic_position(actno, "TXFA7", "B", 2, 21500.0, 21620.0),
                 domestic_position(actno, "MXFA7", "S", 3, 21580.0, 21620.0)]
    foreign = [foreign_position(actno, "ES", "202703", "B", 1, 5980.25, 6012.5),
               foreign_position(actno, "NQ", "202703", "S", 2, 21010.0, 20990.75)]
    return {
        DOMESTIC_MARGIN: [margin_row(actno, "TWD", 1250000.0, 552000.0),
                          margin_row(actno, "USD", 40000.0, 12650.0)],
        DOMESTIC_POSITIONS: positions,
        DOMESTIC_SUMMARY: [domestic_summary(p) for p in positions],
        FOREIGN_MARGIN: [margin_row(actno, "USD", 85000.0, 37950.0, foreign=True),
                         margin_row(actno, "JPY", 3000000.0, 900000.0, foreign=True)],
        FOREIGN_POSITIONS: foreign,
        FOREIGN_SUMMARY: [foreign_summary(p) for p in foreign],
    }


def default_books():
    return {actno: account_book(actno) for actno in ("1234567", "7654321")}


@dataclass
class AccountService:
    """Install on a server with `install(server)`; script with `rows`, `errors` and `books`."""

    rows: dict = field(default_factory=dict)     # code -> list of row dicts
    errors: dict = field(default_factory=dict)   # code -> error text
    queries: list = field(default_factory=list)  # (code, body) in arrival order
    books: dict = field(default_factory=default_books)  # actno -> code -> list of row dicts

    def install(self, server, path=PATH):
        server.route(path, self.handle)
        return self

    def handle(self, request):
        if request.method == "GET":
            return Reply.json({"ok": True})
        try:
            payload = request.json()
            code, body = payload["code"], payload["body"]
        except (ValueError, KeyError, TypeError):
            return Reply.json({"ok": False, "error": "bad request"}, status=400)
        if not isinstance(code, str) or not isinstance(body, dict):
            return Reply.json({"ok": False, "error": "bad request"}, status=400)
        self.queries.append((code, body))
        if code in self.errors:
            return Reply.json({"ok": False, "error": self.errors[code]})
        if code in self.rows:
            return Reply.json({"ok": True, "rows": self.rows[code]})
        return Reply.json({"ok": True, "rows": self.book_rows(code, body)})

    def book_rows(self, code, body):
        rows = self.books.get(body.get("TAG0"), {}).get(code, [])
        currency = body.get("TAG4")
        if currency:
            rows = [r for r in rows if r.get("currency") == currency]
        return copy.deepcopy(rows)
