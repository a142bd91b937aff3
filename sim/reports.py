"""What the simulated broker remembers of its order channels, and its report queries over it.

Every order report and fill an order server sends (its own and the scripted ones) becomes one
row of the web API's report queries: "/DOrderReply" and "/FOrderReply" list order reports (a
new order, an amendment, a refused amendment), "/DMatchReply" and "/FMatchReply" fills, oldest
first. A row holds the keys the clients read (`ROW_KEYS`): texts as the report gave them,
prices as numbers, quantities as whole numbers; an order row carries the order's quantities
right after its report (ordered, still working, filled, cancelled), the status its channel's
client gave the order on that report (`status`) and the sequence number of the request it
answered.

The query string narrows the rows, each bound included and an empty value no bound:
- investorNo: the account (`investoracno`);
- networkid_st, networkid_ed: the network order numbers (`networkid`, digits), as numbers;
- begin_order_time, end_order_time (beginMatchTime, endMatchTime for fills): the time of day
  of `ordertime` (`matchtime`), written HHMMSS or HH:MM:SS (HHMM and HH:MM mean second 00);
- maxcount: at most that many rows, the oldest first; 0 also means all.
Numbers have at most 18 digits (leading zeros aside). A value that cannot be read this way is
refused: `QueryError`, which the web API answers with status 400 and a text naming the
parameter and the value (its first 40 characters when it is longer).
"""

import re
import threading
import time

DOMESTIC_ORDER_KEYS = (
    "brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind",
    "productid", "bs", "ordertype", "price", "orderqty", "nomatchqty", "matchqty", "delqty",
    "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "tradedate",
    "note", "aeflag", "loginid", "mdate", "orderstatus", "statuscode", "seq", "rawstatus")
DOMESTIC_MATCH_KEYS = (
    "brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind",
    "productid", "bs", "matchprice", "matchqty", "matchseq", "matchpricefoot1",
    "matchpricefoot2", "note")
_LEGS = ("exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "symbol2",
         "maturitymonthyear2", "putorcall2", "strikeprice2", "side1", "side2")
FOREIGN_ORDER_KEYS = (
    ("brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind")
    + _LEGS
    + ("bs", "ordertype", "price", "stopprice", "orderqty", "nomatchqty", "matchqty", "delqty",
       "pricebase", "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src",
       "tradedate", "note", "aeflag", "loginid", "mdate", "orderstatus", "statuscode", "seq",
       "rawstatus"))
FOREIGN_MATCH_KEYS = (
    ("brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact") + _LEGS
    + ("bs", "matchprice", "matchqty", "matchseq", "pricebase", "note"))

# Report function -> (query path, row keys, the key of the row's time).
LAYOUTS = {
    "300": ("/DOrderReply", DOMESTIC_ORDER_KEYS, "ordertime"),
    "301": ("/DMatchReply", DOMESTIC_MATCH_KEYS, "matchtime"),
    "310": ("/FOrderReply", FOREIGN_ORDER_KEYS, "ordertime"),
    "311": ("/FMatchReply", FOREIGN_MATCH_KEYS, "matchtime"),
}
ROW_KEYS = {path: keys for path, keys, _ in LAYOUTS.values()}
TIME_KEYS = {path: key for path, _, key in LAYOUTS.values()}
# Each path's names of its time bounds in the query string.
TIME_PARAMS = {"/DOrderReply": ("begin_order_time", "end_order_time"),
               "/FOrderReply": ("begin_order_time", "end_order_time"),
               "/DMatchReply": ("beginMatchTime", "endMatchTime"),
               "/FMatchReply": ("beginMatchTime", "endMatchTime")}

PRICES = {"price", "stopprice", "matchprice", "matchpricefoot1", "matchpricefoot2"}
QUANTITIES = {"orderqty", "nomatchqty", "matchqty", "delqty", "pricebase"}

# An order report's status by its execution type; an error report ("8") carries its own.
STATUS = {"0": ("委託成功", "0000"), "4": ("刪單成功", "0002"), "5": ("減量成功", "0001"),
          "m": ("改價成功", "0006")}


def reduction_cancels(condition, working, filled):
    """Whether the domestic client reports a reduction as a cancel ("刪單成功"): after fills,
    unless the order rests for the day (`condition` "R"); without fills, when it leaves nothing
    working."""
    return condition != "R" if filled > 0 else working == 0


def status(function, values, state):
    """The status (text, code) that the client of the order report `values` (function "300"
    or "310") gives the order whose (ordered, working, filled) lots are `state` after it: the
    one of its execution type, except a domestic reduction read as a cancel. Abroad a
    reduction stays a reduction."""
    kind = values.get("exectype")
    if function == "300" and kind == "5" and reduction_cancels(
            values.get("ordercondition", ""), state[1], state[2]):
        kind = "4"
    return STATUS.get(kind, (values.get("orderstatus", ""), values.get("statuscode", "")))


class QueryError(ValueError):
    """A query parameter the broker cannot read."""


def number(text):
    try:
        return float(text)
    except ValueError:
        return 0.0


def whole(text):
    try:
        return int(float(text))
    except ValueError:
        return 0


def typed(key, value):
    """A row value: a price as a number, a quantity as a whole number, else the text."""
    if key in PRICES:
        return number(str(value))
    if key in QUANTITIES:
        return whole(str(value))
    return str(value)


def time_of_day(text):
    """A time text as HHMMSS, or None when it is none of the forms the queries read."""
    m = re.fullmatch(r"(\d\d):?(\d\d)(?::?(\d\d))?", text.strip(), re.ASCII)
    if not m or int(m[1]) > 23 or int(m[2]) > 59 or int(m[3] or 0) > 59:
        return None
    return m[1] + m[2] + (m[3] or "00")


# The most characters of a refused value that a refusal shows.
SHOWN = 40


def _bound(query, name, read, what):
    text = query.get(name, "").strip()
    if not text:
        return None
    value = read(text)
    if value is None:
        shown = repr(text)
        if len(text) > SHOWN:
            shown = f"{text[:SHOWN]!r}... ({len(text)} characters)"
        raise QueryError(f"{name} {shown} is not {what}")
    return value


# The most digits of a number the queries read (a 64-bit number has 19).
MAX_DIGITS = 18


def _digits(text):
    """A text of decimal digits, at most MAX_DIGITS of them after leading zeros, as its number;
    else None."""
    if not (text.isascii() and text.isdigit()) or len(text.lstrip("0")) > MAX_DIGITS:
        return None
    return int(text)


def _within(value, low, high):
    return value is not None and (low is None or value >= low) and (high is None or value <= high)


class ReportBook:
    """The rows of the four report queries, filled by the order servers (`record`) and read by
    the web API (`rows`). Safe to use from several threads."""

    def __init__(self):
        self._rows = {path: [] for path in ROW_KEYS}
        self._notes = {}   # order number -> the note of its order reports
        self._lock = threading.Lock()

    def record(self, function, values, state=None, seq=""):
        """Keeps one report that an order server sent: its function code ("300", "301",
        "310", "311"), its fields by name and, for an order report, the order's state after
        it (`state`: ordered, working and filled lots) and the sequence number of its frame."""
        path, keys, _ = LAYOUTS[function]
        row = dict(values)
        if state is not None:
            ordered, working, filled = state
            text, code = status(function, values, state)
            row.update(orderqty=ordered, nomatchqty=working, matchqty=filled,
                       delqty=max(ordered - working - filled, 0),
                       orderstatus=text, statuscode=code, rawstatus="",
                       seq=values.get("oriseq") or seq.strip(),
                       mdate=time.strftime("%Y-%m-%d %H:%M:%S"))
        else:
            row.update(matchseq=values.get("execid", ""),
                       matchpricefoot1=values.get("matchprice1", 0),
                       matchpricefoot2=values.get("matchprice2", 0))
        with self._lock:
            if state is not None:
                self._notes[row.get("orderno", "")] = row.get("note", "")
            else:
                row["note"] = self._notes.get(row.get("orderno", ""), "")
            self._rows[path].append({key: typed(key, row.get(key, "")) for key in keys})

    def rows(self, path, query):
        """The rows of `path` that the query string's values `query` (name -> text) select;
        QueryError when one of them cannot be read."""
        begin, end = TIME_PARAMS[path]
        low_id = _bound(query, "networkid_st", _digits, "a network order number")
        high_id = _bound(query, "networkid_ed", _digits, "a network order number")
        since = _bound(query, begin, time_of_day, "a time of day (HHMMSS or HH:MM:SS)")
        until = _bound(query, end, time_of_day, "a time of day (HHMMSS or HH:MM:SS)")
        count = _bound(query, "maxcount", _digits, "a number of rows")
        investor, time_key = query.get("investorNo", ""), TIME_KEYS[path]
        with self._lock:
            rows = [r for r in self._rows[path] if r["investoracno"] == investor
                    and (low_id is None and high_id is None
                         or _within(_digits(r["networkid"]), low_id, high_id))
                    and (since is None and until is None
                         or _within(time_of_day(r[time_key]), since, until))]
        return rows[:count] if count else rows
