"""What the account client tests share: the queries of both clients as one table, and the
messages of a client's log file."""

from dataclasses import dataclass

from sim.account import default_books

ACTNO = "1234567"          # default account: company F002000, group 01
OTHER = "7654321"          # company F002000, group 02
UNKNOWN = "0000000"


@dataclass
class Query:
    client: str        # facade attribute
    method: str
    args: tuple
    code: str
    body: dict         # the request body, keys in order
    begin: str         # the begin line
    word: str          # send, response and failure lines start with it
    result: str        # result record class
    row: str           # row record class
    first_only: bool   # data is one record made from the first row

    @property
    def id(self):
        return f"{self.client}.{self.method}"

    def call(self, k, actno=ACTNO):
        return getattr(getattr(k, self.client), self.method)(actno, *self.args)

    def rows(self, actno=ACTNO):
        """The rows the simulated service holds for this query of `actno`."""
        rows = default_books()[actno][self.code]
        currency = self.body.get("TAG4")
        return [r for r in rows if r["currency"] == currency] if currency else rows


def tags(*values):
    return {f"TAG{i}": v for i, v in enumerate(values)}


QUERIES = [
    Query("purnell", "get_margin", ("TWD",), "107",
          tags(ACTNO, "F002000", "", "", "TWD", "", ""),
          "get_margin actno1234567 currencyTWD begin", "margin",
          "DMarginResponse", "DMargin", True),
    Query("purnell", "get_position", (), "103",
          tags(ACTNO, "F002000", "", "", "", ""),
          "get_position actno1234567 groupid trader begin", "position",
          "DPositionResponse", "DPosition", False),
    Query("purnell", "get_unliquidation", (), "102",
          tags(ACTNO, "F002000", "", "", "", "3", "", "", ""),
          "get_unliquidation actno1234567 currency action3 sort begin", "unliquidation",
          "DUnliquidationResponse", "DUnliquidation", False),
    Query("halbrook", "get_margin", (), "009",
          tags(ACTNO, "F002000", "01", ""),
          "get_margin actno1234567 begin", "margin",
          "FMarginResponse", "FMargin", False),
    Query("halbrook", "get_position", ("G7", "T9"), "002",
          tags(ACTNO, "F002000", "01", ""),
          "get_position actno1234567 groupidG7 traderT9 begin", "position",
          "FPositionResponse", "FPosition", False),
    Query("halbrook", "get_unliquidation", (), "021",
          tags(ACTNO, "F002000", "01", ""),
          "get_unliquidation actno1234567  begin", "unliquidation",
          "FUnliquidationResponse", "FUnliquidation", False),
]

CLIENTS = ("purnell", "halbrook")


def margin_of(client):
    return next(q for q in QUERIES if q.client == client and q.method == "get_margin")


def messages(session, client):
    """The messages of the client's log, without time stamps. Read after logout, once the
    logger has written everything out."""
    return [line.split(" ", 2)[2] for line in session.log_lines(f"{client}.txt")]
