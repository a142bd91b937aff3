"""The domestic and foreign order server on 127.0.0.1.

A client connects and sends the connect frame (code 0x01, its user id as the body); the server
acknowledges with code 0x02 and the connection's sequence prefix in the first five bytes of the
sequence field. The client then subscribes each account with an "SU1" frame and sends order
requests ("200"). The server records everything and answers each request with the reports a
test scripted: order reports ("300"), match reports ("301") and rejections ("200" with a return
code). Without a script a new order gets its new-order report, and an amendment the report of
its kind, both with an order number of the server's. Foreign requests ("210") are served the
same way, with foreign order reports ("310") and match reports ("311").

Tests script it: `prefix` (the acknowledgement's sequence field), `acknowledge` (false: stay
silent after the connect frame), `answer` (request -> frames to send back), `send` (frames on
command), `drop` and `refuse`. `wait_for` waits, with a bound, until a recorded state holds.
`heartbeats` (true: a heartbeat frame, code 0x13, is answered with one) and `fills` (true: a
new order without a script is filled whole at once, after its new-order report, at its price,
or at `fill_price(key)` of its product when the price is 0) make it behave like a live broker;
`market(key)` says whether the market holds a product (a `sim.ticks` key: a domestic product
id, a foreign `contract`), by default whether the catalogue lists it. `stall()` stops reading
(the client's writes then fill the socket and wait), `unstall()` reads on.

Like a broker, it reads a connection to its end and closes it once the client has closed its
sending side.

Report formats (every field a text; a number may be given as a number):
- order report "300" (`reply_frame`): the fields of `trade.REPORT300_FIELDS`. What the client
  reads: `exectype` ("0" new order, "4" cancel, "5" reduction, "m" price change, "8" error),
  `oriseq` (the sequence number of the request answered), `orderno`, `orderqty`, `befsqty` (the
  quantity working before the event), `leavesqty` (working after it), the order's descriptive
  fields (`productid`, `bs`, `price`, ...) and, for "8", `statuscode` and `orderstatus`.
- match report "301" (`match_frame`): the fields of `trade.REPORT301_FIELDS`: `orderno`,
  `matchprice`, `matchqty` (this fill), `befsqty`, `leavesqty` (still working after it), `cumqty`
  (filled in all), `execid` (unique per fill: a repeated one is dropped by the client).
- foreign order report "310" (`foreign_reply_frame`) and match report "311"
  (`foreign_match_frame`): the same meanings, fields of `trade.REPORT310_FIELDS` and
  `trade.REPORT311_FIELDS`; the foreign client takes a fill's quantities from `leavesqty` and
  `cumqty`.
- rejection (`reject_frame`): function "200", a return code and the server's message.

Its own reports carry what a broker's do: a network order number (`networkid`, seven digits,
one per order), the time of the event (`ordertime` HH:MM:SS, a fill's `matchtime` HHMMSS), the
trade date and the request's own fields.

Like the broker, the server answers an amendment from the order's state: it reads back every
report it sends (its own and the scripted ones) and keeps, per order number, the ordered,
working and filled quantities they gave and its last order report. A cancel report then takes
what is still working off (`befsqty` the working quantity, `leavesqty` 0), a reduction the lots
it names; an amendment's report keeps the order's own quantity, fills and terms (product, side,
type, price, condition, open/close flag), but for what a price change gives: its price, and
its type and condition where they are not empty.

Without a script it refuses what a broker refuses, with an error answer (`reject_frame`:
function "200", a return code of `REFUSALS`, a text saying what failed and why), which no report
query lists: an order or amendment with a field that its reports would repeat and Big5 cannot
write (reports are Big5); a new order whose quantity is not a whole number above 0, whose side
is neither "B" nor "S", or whose product (each leg abroad) is empty or not one the market holds
(`market`); an amendment of an order it never reported, a reduction by lots that are not a whole
number above 0 or more than are working, and a price change to a limit price that is not a
number above 0 (a `price` left at its default 0 among them). An amendment of an order that has
nothing left working (filled, cancelled or reduced to nothing) is refused with an error report
(`exectype` "8", `statuscode` `FINISHED_CODE`, `orderstatus` saying what failed and why) that
repeats the order's last report: its quantities, terms and fills stay as they were.

With `book` set (a `sim.reports.ReportBook`), every report it sends is also recorded there, for the
web API's report queries.
"""

import itertools
import threading
import time
from dataclasses import dataclass

from sim import ticks, trade, wire
from sim.tcp import Accepted, ListeningServer, ReadGate, read_frames

HEAD_CONNECTING = trade.HEAD_CONNECTING


@dataclass
class Request:
    """A "200" or "210" request or an "SU1" subscription as received."""

    seq: str              # the header's sequence number, blanks removed
    function: str
    fields: dict = None   # "200", "210": field name -> text
    parts: list = None    # "SU1": the body's fields
    frame: bytes = b""    # the frame as it came off the wire
    raw_body: bytes = b""


class Connection(Accepted):
    def __init__(self, sock):
        super().__init__(sock)
        self.userid = None   # the user id of its connect frame
        self.requests = []   # every request received on it, in order


def ack_frame(prefix="12345ABCDE"):
    """The acknowledgement of a connect frame, `prefix` in the sequence field."""
    return trade.frame("", prefix, b"", head=trade.HEAD_CONNECTED, encode="0")


def reply_frame(seq="", encode="1", **values):
    """An order report ("300"); `values` are its fields by name."""
    return trade.frame("300", seq, trade.report300(**values), encode=encode)


_execids = itertools.count(1)


def fill_values(values):
    """A fill's fields with what a broker always sends filled in where not given: `execid` a
    new execution id, `matchtime` the local time HHMMSS, `leavesqty` `befsqty` less `matchqty`
    (when both are whole numbers), and `exectype` "2" (the fill completes the order) when
    `leavesqty` is 0, else "1" (a partial fill). Without an `exectype` of "1" or "2" the
    client applies the quantities but leaves the order's status as it was."""
    values = dict(values)
    values.setdefault("execid", "E%06d" % next(_execids))
    values.setdefault("matchtime", time.strftime("%H%M%S"))
    before, qty = lots(str(values.get("befsqty", ""))), lots(str(values.get("matchqty", "")))
    if "leavesqty" not in values and before is not None and qty is not None:
        values["leavesqty"] = max(before - qty, 0)
    if "exectype" not in values:
        values["exectype"] = "2" if lots(str(values.get("leavesqty", ""))) == 0 else "1"
    return values


def match_frame(seq="", encode="1", **values):
    """A match report ("301") of one fill; see `fill_values` for the fields given by default."""
    return trade.frame("301", seq, trade.report301(**fill_values(values)), encode=encode)


def foreign_reply_frame(seq="", encode="1", **values):
    """A foreign order report ("310"); `values` are its fields by name."""
    return trade.frame("310", seq, trade.report310(**values), encode=encode)


def foreign_match_frame(seq="", encode="1", **values):
    """A foreign match report ("311") of one fill; see `fill_values` for the fields given by
    default."""
    return trade.frame("311", seq, trade.report311(**fill_values(values)), encode=encode)


def reject_frame(seq, return_code, message):
    """The server's rejection of request `seq`: function "200", the return code, the message
    (what Big5 cannot write as "?")."""
    body = (message + trade.SEP).encode("big5", "replace")
    return trade.frame("200", seq, body, return_code=return_code)


# Report layouts by function code, for reading back the reports the server sends.
REPORT_LAYOUTS = {"300": trade.REPORT300_FIELDS, "301": trade.REPORT301_FIELDS,
                  "310": trade.REPORT310_FIELDS, "311": trade.REPORT311_FIELDS}
ORDER_REPORTS = ("300", "310")

# The return code of the error answer to a request the server does not take, by what is wrong
# with it; the answer's text says what failed and why.
BAD_QUANTITY, BAD_SIDE, NO_PRODUCT, BAD_PRICE = "E000101", "E000102", "E000103", "E000104"
BAD_TEXT = "E000105"
NO_ORDER, TOO_MANY = "E000201", "E000202"
REFUSALS = (BAD_QUANTITY, BAD_SIDE, NO_PRODUCT, BAD_PRICE, BAD_TEXT, NO_ORDER, TOO_MANY)
SIDES = ("B", "S")

# The status code of the error report that refuses an amendment of a finished order.
FINISHED_CODE = "9948"
# The first words of a refusal's text, by request kind.
FAILED = {"0": "委託失敗", "4": "刪單失敗", "5": "減量失敗", "m": "改價失敗"}

# The terms of an order that its reports repeat: what an amendment keeps but for a price change.
TERMS = frozenset(["productkind", "brokerid", "subact", "productid", "bs", "ordertype", "price",
                   "stopprice", "ordercondition", "opencloseflag"] + trade.LEGS)


def domestic_products(fields):
    """The product of a domestic request: [(its market key, its name)]."""
    return [(fields["productid"], fields["productid"])]


def foreign_products(fields):
    """The legs of a foreign request: [(market key, name)], the second only when it names a
    symbol."""
    legs = [("", "maturitymonthyear", "putorcall", "strikeprice")]
    if fields["symbol2"]:
        legs.append(("2", "maturitymonthyear2", "putorcall2", "strikeprice2"))
    out = []
    for n, ym, cp, strike in legs:
        exchange, symbol = fields["exchange"], fields["symbol" + n]
        out.append((ticks.contract(exchange, symbol, fields[ym], fields[cp], fields[strike]),
                    f"{exchange} {symbol} {fields[ym]}"))
    return out


@dataclass(frozen=True)
class Channel:
    """What the domestic ("200") and the foreign ("210") requests differ in: their order and
    match report builders and layouts, the letter of their order numbers, their products."""

    reply: object
    match: object
    layout: list
    match_layout: list
    letter: str
    products: object  # request fields -> [(market key, name)]


CHANNELS = {
    "200": Channel(reply_frame, match_frame, trade.REPORT300_FIELDS, trade.REPORT301_FIELDS, "A",
                   domestic_products),
    "210": Channel(foreign_reply_frame, foreign_match_frame, trade.REPORT310_FIELDS,
                   trade.REPORT311_FIELDS, "F", foreign_products),
}


def order_fault(fields, products, market):
    """What a broker finds wrong with the new order `fields` whose products are `products`:
    (return code, why), or None."""
    qty = lots(fields["orderqty"])
    if qty is None or qty <= 0:
        return BAD_QUANTITY, f"委託口數須為正整數({fields['orderqty']})"
    if fields["bs"] not in SIDES:
        return BAD_SIDE, f"買賣別須為B或S({fields['bs']})"
    for key, name in products:
        if not name:
            return NO_PRODUCT, "未填商品代碼"
        if not market(key):
            return NO_PRODUCT, f"無此商品({name})"
    return None


def text_fault(fields, channel):
    """The first field of the request `fields` that a report of `channel` would repeat and
    Big5 cannot write: (return code, why), or None."""
    repeated = set(channel.layout) | set(channel.match_layout)
    for name, text in fields.items():
        if name in repeated and not wire.big5_writable(text):
            return BAD_TEXT, f"{name}含Big5無法表示的字元"
    return None


def reduction_fault(text, working):
    """What is wrong with a reduction by `text` lots of an order with `working` lots: (return
    code, why), or None."""
    qty = lots(text)
    if qty is None or qty <= 0:
        return BAD_QUANTITY, f"減量口數須為正整數({text})"
    if qty > working:
        return TOO_MANY, f"減量口數{qty}大於剩餘口數{working}"
    return None


def price_fault(text):
    """What is wrong with `text` as the limit price of a price change: (return code, why), or
    None."""
    try:
        price = float(text)
    except ValueError:
        price = None
    if price is None or not price > 0:
        return BAD_PRICE, f"改價價格須大於0({text})"
    return None


def amendment_fault(kind, fields, order):
    """What a broker finds wrong with an amendment of `kind` with request `fields` of the
    working `order`: (return code, why), or None."""
    if kind == "5":
        return reduction_fault(fields["orderqty"], order.working)
    if kind == "m":
        return price_fault(fields["price"])
    return None


# Request fields that are not echoed as they came: the server's own.
OWN_FIELDS = ("exectype", "orderno", "tradedate")


def echo(fields, layout):
    """The request `fields` that a report of `layout` repeats."""
    return {k: v for k, v in fields.items() if k in layout and k not in OWN_FIELDS}


def event_fields(networkid):
    """What every report of the server carries about the event: the order's network number,
    the time and the trade date."""
    return dict(networkid=networkid, ordertime=time.strftime("%H:%M:%S"),
                tradedate=time.strftime("%Y%m%d"))


def lots(text):
    """A quantity text as a whole number of lots ("2.0" is 2), or None."""
    try:
        value = float(text)
    except ValueError:
        return None
    return int(value) if value.is_integer() else None


@dataclass
class Order:
    """What the server last reported of one order: its quantity, what is still working, what
    has been filled, its network number and its last order report (fields by name)."""

    ordered: int
    working: int
    filled: int = 0
    networkid: str = ""
    report: dict = None

    def finished(self):
        """Reported, and nothing of it is working any more."""
        return self.report is not None and self.working == 0

    def refusal(self, kind, seq):
        """The fields of the error report that refuses an amendment of `kind`, request `seq`:
        the order's last report, unchanged but for the event."""
        fields = dict(self.report, **event_fields(self.networkid), exectype="8",
                      orderqty=self.ordered, befsqty=0, leavesqty=0, statuscode=FINISHED_CODE,
                      orderstatus=FAILED[kind] + ":委託已無剩餘口數")
        # The domestic layout names the request answered, the foreign one the fills.
        for key, value in (("oriseq", seq), ("cumqty", self.filled)):
            if key in fields:
                fields[key] = value
        return fields

    def after(self, kind, qty):
        """The working quantity after an amendment of `kind` ("4", "5", "m"); a reduction
        takes `qty` lots off."""
        if kind == "4":
            return 0
        if kind == "5":
            return self.working - lots(qty)
        return self.working

    def terms(self, kind, fields):
        """The terms an amendment of `kind` with request `fields` leaves the order: its own
        (those of the request where it never reported), but a price change's price (and stop
        price), and its type and condition where they are not empty."""
        own = {k: v for k, v in (self.report or fields).items() if k in TERMS}
        if kind == "m":
            own.update({k: fields[k] for k in ("price", "stopprice") if k in fields})
            own.update({k: fields[k] for k in ("ordertype", "ordercondition") if fields[k]})
        return own


class OrderServer(ListeningServer):
    """Start with `start()` (or as a context manager); `port` is the listening port."""

    who = "simulated order server"

    def __init__(self, port=0, prefix="12345ABCDE"):
        self.port = port
        self.prefix = prefix
        self.acknowledge = True
        self.heartbeats = False     # answer heartbeat frames
        self.fills = False          # fill new orders whole at once (default reports only)
        self.fill_price = None      # product key -> price or None: what a fill at 0 pays
        self.market = ticks.held    # product key -> whether the market holds it
        self.answer = None          # request -> list of frames; None: the default reports
        self.connections = []       # live connections, oldest first
        self.connects = []          # user id of every connect frame, in order
        self.requests = []          # every "200" and "210" request, in order
        self.subscriptions = []     # every "SU1" request, in order
        self.orders = {}            # order number -> Order, from the reports sent
        self.book = None            # a sim.reports.ReportBook that keeps every report sent
        self._numbers = itertools.count(1)
        self._cond = threading.Condition()
        self._gate = ReadGate()   # held while stalled

    def stop(self):
        self.unstall()
        super().stop()

    def stall(self):
        """Reads nothing more until `unstall()`, from the moment it returns (a read under way
        too): what clients write, and the end of a connection they close, wait in the sockets."""
        self._gate.hold()

    def unstall(self):
        self._gate.release()

    def _accepted(self, sock):
        conn = Connection(sock)
        with self._cond:
            self.connections.append(conn)
            self._cond.notify_all()
        threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    # --- scripting ------------------------------------------------------------------------
    def send(self, *frames, conn=None):
        """Frames back to back in one write, to the newest logged-in connection (or `conn`)."""
        conn = conn or self.wait_for(lambda: self._logged_in())
        self._learn(frames)
        conn.send(b"".join(frames))

    def burst_and_end(self, frames, reset=False, pause=0.0):
        """Writes `frames` in one write to the newest logged-in connection, then, after `pause`
        seconds, ends it: an orderly close, or a reset once the client's TCP has taken every
        byte (a reset throws away what is still unsent). The connection, once ended."""
        conn = self.wait_for(lambda: self._logged_in())
        conn.send(b"".join(frames))
        if pause:
            time.sleep(pause)
        if reset:
            conn.wait_taken()
            conn.reset()
        else:
            conn.close()
        return conn

    def wait_requests(self, n, timeout=5.0):
        """The first `n` order requests, once they are here."""
        return self.wait_for(lambda: len(self.requests) >= n and self.requests[:n], timeout)

    def wait_subscriptions(self, n, timeout=5.0):
        return self.wait_for(lambda: len(self.subscriptions) >= n and self.subscriptions[:n],
                             timeout)

    def _logged_in(self):
        live = [c for c in self.connections if c.userid is not None]
        return live[-1] if live else None

    # --- receiving ------------------------------------------------------------------------
    def _frames(self, sock):
        """The whole frames read from `sock`, one list per read."""
        return read_frames(sock, self._gate)

    def _read(self, conn):
        try:
            for frames in self._frames(conn.sock):
                for raw in frames:
                    self._received(conn, raw)
        except OSError:
            pass  # an answer could not be written: the connection is gone
        finally:
            conn.close()
            with self._cond:
                if conn in self.connections:
                    self.connections.remove(conn)
                self._cond.notify_all()

    def _received(self, conn, raw):
        f = trade.read_frame(raw)
        if f.head == HEAD_CONNECTING:
            with self._cond:
                conn.userid = f.body.decode("utf-8")
                self.connects.append(conn.userid)
                self._cond.notify_all()
            if self.acknowledge:
                conn.send(ack_frame(self.prefix))
            return
        if f.head != trade.HEAD_VIPMSG:
            if f.head == trade.HEAD_ALIVE and self.heartbeats:
                conn.send(wire.trade_alive(wire.stamp()))
            return
        function = f.function.decode().strip()
        seq = f.seq.decode().strip()
        req = Request(seq, function, frame=raw, raw_body=f.body)
        if function == "SU1":
            req.parts = f.body.decode("utf-8").split(trade.SEP)
        elif function == "200":
            req.fields = trade.read_order_body(f.body)
        elif function == "210":
            req.fields = trade.read_foreign_order_body(f.body)
        with self._cond:
            conn.requests.append(req)
            (self.subscriptions if function == "SU1" else self.requests).append(req)
            self._cond.notify_all()
        if function in ("200", "210"):
            frames = self.answer(req) if self.answer else self.default_reports(req)
            if frames:
                self._learn(frames)
                conn.send(b"".join(frames))

    def _learn(self, frames):
        """Keeps the order state that the whole reports among `frames` give, and the reports
        in `book`; anything that is not a readable report is passed over."""
        for raw in wire.cut_frames(b"".join(frames))[0]:
            try:
                f = trade.read_frame(raw)
                function = f.function.decode().strip()
                layout = REPORT_LAYOUTS.get(function)
                values = dict(zip(layout, trade.fields_of(f.body))) if layout else None
                seq = f.seq.decode()
            except (ValueError, UnicodeDecodeError):
                continue
            if values is None:
                continue
            state = self._apply(function, values)
            if self.book is not None:
                self.book.record(function, values, state, seq)

    def _apply(self, function, values):
        """Applies one report to the order it names; for an order report, the order's
        (ordered, working, filled) after it."""
        orderno = values.get("orderno")
        working = lots(values.get("leavesqty", ""))
        ordered, filled = lots(values.get("orderqty", "")), lots(values.get("cumqty", ""))
        if not orderno or working is None:
            state = (ordered or 0, working or 0, filled or 0)
            return state if function in ORDER_REPORTS else None
        with self._cond:
            order = self.orders.setdefault(orderno, Order(ordered=working, working=working))
            order.working = working
            if ordered is not None:  # order reports only
                order.ordered = ordered
            if filled is not None:
                order.filled = filled
            order.networkid = values.get("networkid") or order.networkid
            if function not in ORDER_REPORTS:
                return None
            order.report = values
            return (order.ordered, order.working, order.filled)

    def _new_order(self, prefix):
        """A new order's number and network number."""
        n = next(self._numbers)
        return "%s%04d" % (prefix, n), "%07d" % n

    def default_reports(self, req):
        """A new order's new-order report (and, with `fills`, its fill), or an amendment's
        report of its kind, with the order's quantity, fills and terms; domestic or foreign as
        the request is; or the refusal of what a broker refuses."""
        channel = CHANNELS[req.function]
        r, kind = req.fields, req.fields["exectype"]

        def report(networkid, **values):
            """An order report of the request's channel: the request's fields, the event's
            and `values`, as far as its layout has them."""
            values = dict(echo(r, channel.layout), **event_fields(networkid), oriseq=req.seq,
                          orinetworkid=networkid, **values)
            return channel.reply(req.seq, **{k: v for k, v in values.items()
                                             if k in channel.layout})

        def refused(fault):
            code, why = fault
            return [reject_frame(req.seq, code, f"{FAILED[kind]}:{why}")]

        if kind not in FAILED:
            return []
        fault = text_fault(r, channel)
        if fault:
            return refused(fault)
        if kind == "0":
            products = channel.products(r)
            fault = order_fault(r, products, self.market)
            if fault:
                return refused(fault)
            orderno, networkid = self._new_order(channel.letter)
            qty = lots(r["orderqty"])
            frames = [report(networkid, exectype="0", orderno=orderno, orderqty=qty,
                             befsqty="0", leavesqty=qty, cumqty="0")]
            if self.fills:
                frames.append(channel.match(
                    req.seq, **echo(r, channel.match_layout), networkid=networkid,
                    tradedate=time.strftime("%Y%m%d"), orderno=orderno,
                    matchprice=self._price(r, products[0][0]), matchqty=qty, befsqty=qty,
                    leavesqty=0, cumqty=qty))
            return frames
        with self._cond:
            order = self.orders.get(r["orderno"])
        if order is None:
            return refused((NO_ORDER, f"查無此委託({r['orderno']})"))
        if order.finished():
            return [channel.reply(req.seq, **order.refusal(kind, req.seq))]
        fault = amendment_fault(kind, r, order)
        if fault:
            return refused(fault)
        return [report(order.networkid, **order.terms(kind, r), exectype=kind,
                       orderno=r["orderno"], orderqty=order.ordered, befsqty=order.working,
                       leavesqty=order.after(kind, r["orderqty"]), cumqty=order.filled)]

    def _price(self, r, key):
        """What a fill of the request fields `r` for product `key` pays: their price when it
        is not 0 (a limit), else `fill_price(key)` (the market's), else their price as it
        is."""
        try:
            limit = float(r["price"])
        except ValueError:
            limit = 0.0
        market = self.fill_price(key) if self.fill_price and not limit else None
        return r["price"] if market is None else market
