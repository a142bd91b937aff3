"""The domestic futures quote server on 127.0.0.1.

Frames: a 50-byte header (code 1 byte, time 9, old and new sequence 9 each, user id 20, body
length 2, high byte first), the body, and the end byte 0x0A. The client sends a connect frame
(code 0x01) with its user id, heartbeats (0x13), queries (0x24), registrations (0x20) and
unregistrations (0x21); a request body is either the fixed layout (type 2, product kind 1,
product id 20 characters, blank padded) or text fields joined by 0x01 (function, type, kind,
product id). The server answers queries with data pieces and an end piece (0x24) and pushes
packages after a "|" (0x23).

The foreign futures quotes share the channel: queries (0x53), registrations (0x50) and
unregistrations (0x51) carry six texts joined by 0x01 (function "PT", exchange, symbol, ym,
cp, strike); replies (0x53) and pushes (0x52) carry packages after a "|", each a format code
and "@"-separated blocks of 0x01-separated fields: the contract block (exchange, symbol, ym,
strike, cp, display denominator, display multiplier), then kind blocks "P1".."P7". A reply
package whose detail starts with "0" ends the reply.

Tests script it: `answer` sets what a query gets, `push` sends packages on command, `tick`
sends them only for a registered product, `drop` closes the live connections, `refuse` stops
accepting, `drop_queries` answers the next queries by closing their connection. Everything received is recorded, and `wait_for` waits, with a bound, until a
recorded state holds. With `heartbeats` true a heartbeat frame (0x13) is answered with one.
A query that nothing is scripted for is answered by `query_answer(request)` (the reply
frames) when that is set, and not at all otherwise.

Domestic packages, as (code, fields) to `push_frame`, `push` and `tick`; prices and quantities
are number texts, times HHMMSS. The registration's request code and the package code:
- "20" (trade): "21" [product, time, price, quantity, total quantity]
- "21" (high and low): "25" [product, time, high, low]
- "22" (pre-open trade): "27", the fields of "21"
- "23" (opening price): "26" [product, time, opening price]
- "60" (index): "15" [index, time, value]
- "80" (five-level book): "22" [product, time, then five bid price and quantity pairs, best
  first, then five offer pairs]
- "82" (pre-open book): "28", the fields of "22"
X products (a fifth character "X" in an id of six or more) register "X020", "X021", "X060" and
"X080" and get packages with those codes.

Foreign packages, to `push_foreign` and `tick_foreign`: `foreign_package(contract_block(...),
[kind_block(code, fields), ...])`, kinds in any number and order:
- "P1" (trade) [total quantity, price, quantity, time]
- "P2" (bids) and "P3" (offers): ten price and quantity pairs, best first
- "P4" (implied) [bid price, bid quantity, offer price, offer quantity]
- "P5" [high, low]; "P6" [opening, closing]; "P7" [current settlement, new settlement]
"""

import threading
from dataclasses import dataclass

from sim import wire
from sim.tcp import Accepted, ListeningServer, read_frames

HEADER_LENGTH = wire.HEADER_LENGTH
HEAD_CONNECTING = 0x01
HEAD_ALIVE = 0x13
HEAD_QUERY = 0x24
HEAD_REAL = 0x23
REG_ITEM = 0x20
UNREG_ITEM = 0x21
FHEAD_QUERY = 0x53
FHEAD_REAL = 0x52
FREG_ITEM = 0x50
FUNREG_ITEM = 0x51
SPLIT = "\x01"


def frame(head, body=b""):
    """One whole futures-quote frame from the server; its end byte closes the body's text."""
    body = body.encode("utf-8") if isinstance(body, str) else body
    return wire.quote_push(bytes([head]), body)


def reply_piece(code, fields=None):
    """A reply frame: a data piece (fields joined by "@") or, without fields, the end piece."""
    return frame(HEAD_QUERY, code + ("@".join(fields) if fields is not None else ""))


def push_frame(packages, first="0"):
    """A push frame; each package is (code, fields) or a ready text."""
    parts = [p if isinstance(p, str) else p[0] + "@".join(p[1]) for p in packages]
    return frame(HEAD_REAL, first + "".join("|" + p for p in parts))


def contract_block(exchange, symbol, ym, strike="", cp="", denominator="1", multiply="1"):
    """The first block of a foreign package: the contract, fields in wire order."""
    return SPLIT.join([exchange, symbol, ym, strike, cp, denominator, multiply])


def kind_block(code, fields):
    """A foreign kind block: the kind code "P1".."P7", then the record's fields."""
    return SPLIT.join([code] + list(fields))


def foreign_package(contract, blocks, code="PT"):
    """A foreign package: its format code, the contract block and kind blocks."""
    return code + "@".join([contract] + list(blocks))


FOREIGN_END = "PT0"   # the package that ends a foreign reply


def foreign_frame(head, packages, first="0"):
    """A foreign reply (FHEAD_QUERY) or push (FHEAD_REAL) frame of ready packages."""
    return frame(head, first + "".join("|" + p for p in packages))


@dataclass
class ForeignRequest:
    """A foreign query, registration or unregistration as received."""

    head: int
    function: str
    exchange: str
    symbol: str
    ym: str
    cp: str
    strike: str

    @property
    def key(self):
        return (self.exchange, self.symbol, self.ym, self.cp, self.strike)


def parse_foreign_request(head, body):
    return ForeignRequest(head, *body.decode("utf-8").split(SPLIT))


@dataclass
class Request:
    """A query, registration or unregistration as received."""

    head: int
    type: str
    kind: str
    productid: str
    joined: bool          # the 0x01-joined body (X products)
    function: str = ""


@dataclass
class Received:
    head: int
    userid: str
    body: bytes
    request: Request = None


def parse_request(head, body):
    text = body.decode("utf-8")
    if SPLIT in text:
        function, type_, kind, productid = text.split(SPLIT)
        return Request(head, type_, kind, productid, True, function)
    return Request(head, text[0:2].rstrip(), text[2:3].rstrip(), text[3:].rstrip(), False)


class Connection(Accepted):
    def __init__(self, server, sock):
        super().__init__(sock)
        self.server = server
        self.frames = []
        self.registered = set()           # (type, productid) registered on this connection
        self.foreign_registered = set()   # foreign contract keys registered on it
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            for frames in read_frames(self.sock):
                for raw in frames:
                    self.server._received(self, raw)
        except OSError:
            pass  # an answer could not be written: the connection is gone
        finally:
            self.close()  # read to its end: closed, as a broker closes on the client's close
            self.server._gone(self)


class QuoteServer(ListeningServer):
    """Start with `start()` (or as a context manager); `port` is the listening port."""

    who = "simulated quote server"

    def __init__(self, port=0):
        self.port = port
        self.received = []        # every frame, in arrival order, as Received
        self.connections = []     # live connections, oldest first
        self.connects = 0         # connect frames seen
        self.heartbeats = False   # answer heartbeat frames
        self.answers = {}         # (type, productid) -> list of (code, fields or None)
        self.registered = {}      # (type, productid) -> True while registered
        # foreign contracts (exchange, symbol, ym, cp, strike): the packages a query gets,
        # and which are registered
        self.foreign_answers = {}
        self.foreign_registered = {}
        self.query_answer = None  # Request or ForeignRequest -> reply frames
        self._cond = threading.Condition()

    def _accepted(self, sock):
        with self._cond:
            self.connections.append(Connection(self, sock))
            self._cond.notify_all()

    # --- scripting ------------------------------------------------------------------------
    def send(self, data, conn=None):
        """Raw bytes to the newest connection (or `conn`)."""
        conn = conn or self.wait_for(lambda: self.connections and self.connections[-1])
        conn.send(data)

    def push(self, packages, first="0"):
        """A push frame of domestic packages, each (code, fields) or a ready text."""
        self.send(push_frame(packages, first))

    def tick(self, type_, productid, packages, first="0"):
        """Pushes `packages` when `productid` is registered for `type_` (a request code such
        as "20" or "X020"); returns whether it was."""
        if not self.registered.get((type_, productid)):
            return False
        self.push(packages, first)
        return True

    def answer_foreign(self, key, packages, first="0"):
        """What a foreign query of the contract `key` (exchange, symbol, ym, cp, strike)
        gets: one reply frame per list of packages in `packages`, sent in order."""
        self.foreign_answers[key] = [foreign_frame(FHEAD_QUERY, p, first) for p in packages]

    def push_foreign(self, packages, first="0"):
        """A push frame of ready foreign packages (`foreign_package`)."""
        self.send(foreign_frame(FHEAD_REAL, packages, first))

    def tick_foreign(self, key, packages):
        """Pushes `packages` when the foreign contract `key` is registered; returns whether
        it was."""
        if not self.foreign_registered.get(key):
            return False
        self.push_foreign(packages)
        return True

    def answer(self, type_, productid, pieces):
        """What a query of `type_` for `productid` gets: (code, fields) data pieces and
        (code, None) end pieces, sent in order."""
        self.answers[(type_, productid)] = pieces

    def registrations(self):
        """(connection, its domestic registrations, its foreign ones) of every live
        connection."""
        with self._cond:
            return [(c, set(c.registered), set(c.foreign_registered)) for c in self.connections]

    def requests(self, head=None):
        """Queries and (un)registrations received, optionally of one code."""
        with self._cond:
            return [r.request for r in self.received
                    if r.request and (head is None or r.head == head)]

    # --- receiving ------------------------------------------------------------------------
    def _received(self, conn, raw):
        head = raw[0]
        userid = wire.read_quote_header(raw).userid.decode("utf-8", "replace").rstrip()
        body = wire.split(raw).body
        rec = Received(head, userid, body)
        if head in (HEAD_QUERY, REG_ITEM, UNREG_ITEM):
            rec.request = parse_request(head, body)
        elif head in (FHEAD_QUERY, FREG_ITEM, FUNREG_ITEM):
            rec.request = parse_foreign_request(head, body)
        with self._cond:
            self.received.append(rec)
            conn.frames.append(rec)
            if head == HEAD_CONNECTING:
                self.connects += 1
            if head == FREG_ITEM:
                self.foreign_registered[rec.request.key] = True
                conn.foreign_registered.add(rec.request.key)
            elif head == FUNREG_ITEM:
                self.foreign_registered.pop(rec.request.key, None)
                conn.foreign_registered.discard(rec.request.key)
            elif head == REG_ITEM:
                conn.registered.add((rec.request.type, rec.request.productid))
            elif head == UNREG_ITEM:
                conn.registered.discard((rec.request.type, rec.request.productid))
            self._cond.notify_all()
        req = rec.request
        if head == HEAD_ALIVE and self.heartbeats:
            conn.send(frame(HEAD_ALIVE))
        elif head in (FHEAD_QUERY, HEAD_QUERY) and self._drops_query():
            conn.close()
        elif head in (FHEAD_QUERY, HEAD_QUERY):
            for data in self._answer(req):
                conn.send(data)
        elif head == REG_ITEM:
            self.registered[(req.type, req.productid)] = True
        elif head == UNREG_ITEM:
            self.registered.pop((req.type, req.productid), None)

    def _answer(self, req):
        """The reply frames of a query: the scripted ones, else `query_answer`'s."""
        if req.head == FHEAD_QUERY:
            scripted = self.foreign_answers.get(req.key)
        else:
            pieces = self.answers.get((req.type, req.productid))
            scripted = pieces and [reply_piece(code, fields) for code, fields in pieces]
        if scripted is None and self.query_answer:
            return self.query_answer(req)
        return scripted or []

    def _gone(self, conn):
        with self._cond:
            if conn in self.connections:
                self.connections.remove(conn)
            self._cond.notify_all()
