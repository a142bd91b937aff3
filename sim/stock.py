"""The stock quote server on 127.0.0.1, on the scriptable TCP peer.

Frames: a 50-byte header (code 1 byte, time 9, old and new sequence 9 each, user id 18,
transaction code 1, order source 1, body length 2), the body, and the end byte 0xAA. The client
sends a connect frame (0xA1) with its user id, heartbeats (0xA3), queries (0xA6), registrations
(0xA4) and unregistrations (0xA5); a request body is the one-byte transaction code, two blanks
and the item padded to 20 characters. The server answers queries with reply frames (0xA7) and
pushes (0xA8); their bodies are Big5 text, packages separated by "|", each package the feed code
(the transaction code in decimal) and its columns, separated by 0x01.

Tests script it: `answer` sets what a query gets, `push` sends packages on command, `tick`
sends them only for a registered item, `drop` closes the live connections, `refuse` stops
accepting, `drop_queries` answers the next queries by closing their connection. Everything received is recorded; `wait_for` waits, with a bound, until a recorded
state holds. With `heartbeats` true a heartbeat frame (0xA3) is answered with one. A query that
nothing is scripted for is answered by `query_answer(request)` (the reply bytes, or None) when
that is set, and not at all otherwise. The bodies are Big5: a request of an item that Big5
cannot write is refused, with a warning on the log "sim.stock"; it registers nothing, and a
query of it gets a package of the code without columns.

Packages, as (code, columns) to `push`, `tick` and `answer`; prices and quantities are number
texts, times HHMMSS, dates YYYYMMDD. The code is the transaction code of the registration in
decimal: a listed stock registers 1, 6 and 12, an OTC stock 22, 27 and 32, an index 10 (listed)
or 33 (OTC).
- "1", "22" (basic data): [stock, name, industry, type, reference price, limit up, limit down,
  trading unit]
- "6", "27" (trade): [stock, time, price, quantity, total quantity, best bid, best offer]
- "12", "32" (opening and closing): [stock, date, open, high, low, close, total quantity]
- "10", "33" (index): [index, time, value]
"""

import logging
import threading
from dataclasses import dataclass

from sim import wire
from sim.tcp import ScriptedServer, TcpPeer

CONNECTING, ALIVE = 0xA1, 0xA3
REG_ITEM, UNREG_ITEM, QUERY, REPLY, REAL = 0xA4, 0xA5, 0xA6, 0xA7, 0xA8
SPLIT = "\x01"
REQUESTS = {QUERY: "query", REG_ITEM: "registration", UNREG_ITEM: "unregistration"}

log = logging.getLogger(__name__)


def package(code, columns=()):
    """One package: the feed code and its columns."""
    return SPLIT.join([code, *columns])


def body(packages):
    """A Big5 body of packages, each a (code, columns) pair or a ready text."""
    parts = [p if isinstance(p, str) else package(*p) for p in packages]
    return "|".join(parts).encode("big5")


def frame(head, data=b""):
    """One whole stock-quote frame from the server around the body bytes `data`."""
    return wire.stock_push(bytes([head]), data)


def reply(packages):
    return frame(REPLY, body(packages))


def push(packages):
    return frame(REAL, body(packages))


@dataclass
class Request:
    """A frame received from the client; for requests, its transaction code and item."""

    head: int
    userid: str
    transcode: int = None
    item: str = None


def parse(raw):
    header = wire.read_stock_header(raw)
    userid = header.userid.decode("utf-8", "replace").rstrip()
    data = wire.split(raw).body
    if raw[0] in (QUERY, REG_ITEM, UNREG_ITEM) and len(data) >= 3:
        return Request(raw[0], userid, data[0], data[3:].decode("utf-8").rstrip(" "))
    return Request(raw[0], userid)


class StockServer(ScriptedServer):
    """Start with `start()` (or as a context manager); `port` is the listening port."""

    who = "simulated stock server"
    poll = 0.05  # a connection's closing is noticed under the peer's condition, not ours

    def __init__(self, port=0):
        self.port = port
        self.received = []     # every frame, in arrival order, as Request
        self.answers = {}      # (transcode, item) -> list of reply frames, each a package list
        self.registered = set()  # (transcode, item) while registered
        self.held = {}         # live connection -> its (transcode, item) registrations
        self.heartbeats = False  # answer heartbeat frames
        self.query_answer = None  # Request -> reply bytes or None
        self.peer = None
        self._cond = threading.Condition()

    # --- life -----------------------------------------------------------------------------
    def start(self):
        self.peer = TcpPeer(self.port)
        self.peer.answer = self._received
        self.port = self.peer.port
        return self

    def stop(self):
        self.peer.close()

    # --- scripting ------------------------------------------------------------------------
    def refuse(self):
        self.peer.refuse()

    def resume(self):
        self.peer.resume()

    def live(self):
        return [c for c in self.peer.connections if not c.closed]

    def drop(self):
        """Closes every live connection."""
        for c in self.live():
            c.drop()

    def send(self, data):
        """Raw bytes to the newest live connection."""
        conn = self.wait_for(lambda: self.live() and self.live()[-1])
        conn.send(data)

    def push(self, packages):
        self.send(push(packages))

    def tick(self, transcode, item, packages):
        """Pushes `packages` when `item` is registered under `transcode`; returns whether it
        was."""
        with self._cond:
            held = (transcode, item) in self.registered
        if held:
            self.push(packages)
        return held

    def answer(self, transcode, item, *frames):
        """What a query of `transcode` for `item` gets: reply frames, each a package list."""
        self.answers[(transcode, item)] = list(frames)

    @property
    def connects(self):
        with self._cond:
            return sum(1 for r in self.received if r.head == CONNECTING)

    def requests(self, head=None):
        """Queries and (un)registrations received, optionally of one code."""
        with self._cond:
            return [r for r in self.received
                    if r.transcode is not None and (head is None or r.head == head)]

    # --- receiving ------------------------------------------------------------------------
    def registrations(self):
        """(connection, its registrations) of every live connection."""
        with self._cond:
            live = self.live()
            self.held = {c: self.held[c] for c in live if c in self.held}
            return [(c, set(self.held.get(c, ()))) for c in live]

    def _received(self, conn, raw):
        req = parse(raw)
        refused = req.item is not None and not wire.big5_writable(req.item)
        with self._cond:
            self.received.append(req)
            held = self.held.setdefault(conn, set())
            if req.head == REG_ITEM and not refused:
                self.registered.add((req.transcode, req.item))
                held.add((req.transcode, req.item))
            elif req.head == UNREG_ITEM:
                self.registered.discard((req.transcode, req.item))
                held.discard((req.transcode, req.item))
            self._cond.notify_all()
        if refused:
            return self._refuse(req)
        if req.head == ALIVE and self.heartbeats:
            return frame(ALIVE)
        if req.head == QUERY and self._drops_query():
            conn.drop()
            return None
        if req.head == QUERY:
            frames = self.answers.get((req.transcode, req.item))
            if frames is None and self.query_answer:
                return self.query_answer(req)
            return b"".join(reply(f) for f in frames or []) or None
        return None

    def _refuse(self, req):
        """A request of an item that no Big5 body can carry: logged, never registered; a query
        of it gets the answer for an item without data."""
        log.warning("%s refused the %s of %r (transaction code %d): Big5 cannot write it",
                    self.who, REQUESTS[req.head], req.item, req.transcode)
        return reply([(str(req.transcode), [])]) if req.head == QUERY else None
