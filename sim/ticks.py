"""Synthetic market data for the whole simulated broker: every round, one push frame per live
connection of a quote server, carrying a package for each item that connection has registered;
and the answers to snapshot queries, from the same values.

Each item's price walks from its start price (`START`), one price step up, down or nowhere a
round; quantities are 1 to 5 lots and add up to the day's total. Kinds that hold still (the
opening price, a stock's basic data) are pushed once per registration; the pre-open kinds are
never pushed (the simulated market is always open: a query of them gets the opening).

The market holds the catalogue's products (`sim.broker`: by kind at home, by exchange and
symbol abroad), the stock-channel items of `STOCK_ITEMS`, and whatever is subscribed in the run. A query of any other item gets the broker's answer for an item without data: on
the domestic channel an end of reply without a record, on the foreign one the end package
alone, on the stock channel a package of the code without columns.
"""

import random
import threading
import time

from sim import quote, stock
from sim.broker import DOMESTIC_PRODUCTS, FOREIGN_PRODUCTS


# Start prices of the catalogue's products (`sim.broker`), by product or symbol; other items
# start at a price drawn from their name.
START = {"TXF": 21500.0, "MXF": 21500.0, "TXO": 150.0, "ES": 6000.0, "NQ": 21000.0,
         "CN": 13500.0}

# What the market trades from the start: domestic products by their kind (an id's first three
# characters), foreign ones by exchange and symbol, and stock-channel items: listed stocks,
# an OTC stock, the listed and the OTC index.
DOMESTIC_KINDS = frozenset(p["kind_id"] for p in DOMESTIC_PRODUCTS)
FOREIGN_SYMBOLS = frozenset((p["exchange"], p["symbol"]) for p in FOREIGN_PRODUCTS)
STOCK_ITEMS = frozenset({"2330", "2317", "6488", "IX0001", "IX0043"})


class Series:
    """The market of one item (a product id, or a foreign contract key): last price, the day's
    high, low and open, and total volume."""

    def __init__(self, name):
        self.rng = random.Random(str(name))
        stem = name[1] if isinstance(name, tuple) else name[:3]
        self.price = START.get(stem) or float(self.rng.randrange(50, 2500))
        self.step = 1.0 if self.price >= 500 else 0.05
        self.open = self.high = self.low = self.price
        self.qty = self.total = 0
        self.opened = self.time = clock()  # the time of the opening, and of the last trade

    def move(self):
        self.price = max(self.step, round(self.price + self.rng.choice((-1, 0, 1)) * self.step, 2))
        self.qty = self.rng.randint(1, 5)
        self.total += self.qty
        self.high, self.low = max(self.high, self.price), min(self.low, self.price)
        self.time = clock()

    def levels(self, n, side, around=None):
        """`n` price and quantity pairs off the last price (or `around`), best first; side -1
        bids, 1 offers."""
        price = self.price if around is None else around
        out = []
        for k in range(1, n + 1):
            out += [num(price + side * k * self.step), str(k * 2 + self.qty)]
        return out


def num(value):
    """A price as the broker writes it: no trailing zeros beyond the point."""
    return ("%.2f" % value).rstrip("0").rstrip(".")


def clock():
    return time.strftime("%H%M%S")


# Domestic request code -> (package code, fields from (id, series), pushed once).
def _trade(i, s):
    return [i, s.time, num(s.price), str(s.qty), str(s.total)]


def _high_low(i, s):
    return [i, s.time, num(s.high), num(s.low)]


def _open(i, s):
    return [i, s.opened, num(s.open)]


def _index(i, s):
    return [i, s.time, num(s.price)]


def _book(i, s):
    return [i, s.time] + s.levels(5, -1) + s.levels(5, 1)


def _before_trade(i, s):
    return [i, s.opened, num(s.open), "1", "1"]


def _before_book(i, s):
    return [i, s.opened] + s.levels(5, -1, s.open) + s.levels(5, 1, s.open)


DOMESTIC = {
    "20": ("21", _trade, False), "X020": ("X020", _trade, False),
    "21": ("25", _high_low, False), "X021": ("X021", _high_low, False),
    "23": ("26", _open, True),
    "60": ("15", _index, False), "X060": ("X060", _index, False),
    "80": ("22", _book, False), "X080": ("X080", _book, False),
}

# Stock transaction code -> (fields from (item, series), pushed once).
STOCK = {
    1: (lambda i, s: [i, i, "", "", num(s.open), num(s.open * 1.1), num(s.open * 0.9), "1000"],
        True),
    6: (lambda i, s: [i, s.time, num(s.price), str(s.qty), str(s.total),
                      num(s.price - s.step), num(s.price + s.step)], False),
    12: (lambda i, s: [i, time.strftime("%Y%m%d"), num(s.open), num(s.high), num(s.low),
                       num(s.price), str(s.total)], False),
    10: (lambda i, s: [i, s.time, num(s.price)], False),
}
STOCK.update({22: STOCK[1], 27: STOCK[6], 32: STOCK[12], 33: STOCK[10]})

# Domestic request code -> (reply code, fields from (id, series)) of a snapshot query: the
# pushed kinds, and the pre-open ones at the opening.
QUERIED = {code: (reply, fields) for code, (reply, fields, _) in DOMESTIC.items()}
QUERIED.update({"22": ("27", _before_trade), "82": ("28", _before_book)})

# Foreign kind code -> its fields from the series. Pushes carry `PUSHED_FOREIGN`, a query's
# answer every kind.
FOREIGN_KINDS = {
    "P1": lambda s: [str(s.total), num(s.price), str(s.qty), s.time],
    "P2": lambda s: s.levels(10, -1),
    "P3": lambda s: s.levels(10, 1),
    "P4": lambda s: s.levels(1, -1) + s.levels(1, 1),
    "P5": lambda s: [num(s.high), num(s.low)],
    "P6": lambda s: [num(s.open), num(s.price)],
    "P7": lambda s: [num(s.open), num(s.price)],
}
PUSHED_FOREIGN = ("P1", "P2", "P3", "P5")


def held(key):
    """Whether the market holds an item from the start: a domestic product id of a catalogue
    kind, a foreign `contract` key of a catalogue symbol, or a stock-channel item."""
    if isinstance(key, tuple):
        return key[:2] in FOREIGN_SYMBOLS
    return key[:3] in DOMESTIC_KINDS or key in STOCK_ITEMS


def contract(exchange, symbol, ym, cp, strike):
    """The key a foreign contract's prices are filed under: call or put and strike count only
    for an option ("C" or "P"), so a future ordered with "F" is the one subscribed with ""."""
    option = cp in ("C", "P")
    return (exchange, symbol, ym, cp if option else "", strike if option else "")


def foreign_package(key, s, kinds=PUSHED_FOREIGN):
    """The package of the contract `key` (exchange, symbol, ym, cp, strike) with the blocks of
    `kinds`."""
    exchange, symbol, ym, cp, strike = key
    contract = quote.contract_block(exchange, symbol, ym, strike, cp, "1", "1")
    return quote.foreign_package(contract,
                                 [quote.kind_block(k, FOREIGN_KINDS[k](s)) for k in kinds])


class TickStream:
    """Pushes a round of ticks `rate` times a second to the registrations of `quotes` (futures
    quote servers) and `stocks` (stock quote servers) until `stop()`."""

    def __init__(self, rate, quotes=(), stocks=()):
        self.rate = rate
        self.quotes, self.stocks = list(quotes), list(stocks)
        self.series = {}            # product id or `contract` key -> Series
        self._sent_once = set()     # (connection, registration) of the kinds pushed once
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None

    def last_price(self, key):
        """The last price of an item (a product id, or a `contract` key); an item that has not
        been streamed yet is at its start price."""
        with self._lock:
            return num(self.series.setdefault(key, Series(key)).price)

    def holds(self, key):
        """Whether the market holds an item: from the start (`held`), or since it was
        subscribed."""
        with self._lock:
            return key in self.series or held(key)

    def answer_quote(self, req):
        """The reply frames of a futures-quote query (`sim.quote.Request` or
        `ForeignRequest`): the item's last values of the kind asked for (every kind, abroad),
        or the answer for an item without data."""
        if isinstance(req, quote.ForeignRequest):
            with self._lock:
                s = self._known(contract(req.exchange, req.symbol, req.ym, req.cp, req.strike))
                packages = [foreign_package(req.key, s, FOREIGN_KINDS)] if s else []
            return [quote.foreign_frame(quote.FHEAD_QUERY, packages + [quote.FOREIGN_END])]
        kind = QUERIED.get(req.type)
        if kind is None:
            return []
        code, fields = kind
        with self._lock:
            s = self._known(req.productid)
            pieces = [quote.reply_piece(code, fields(req.productid, s))] if s else []
        return pieces + [quote.reply_piece(code)]

    def answer_stock(self, req):
        """The reply to a stock-quote query (`sim.stock.Request`): one package of the item's
        last values, or of the code alone for an item without data."""
        kind = STOCK.get(req.transcode)
        if kind is None:
            return None
        with self._lock:
            s = self._known(req.item)
            columns = kind[0](req.item, s) if s else []
        return stock.reply([(str(req.transcode), columns)])

    def _known(self, key):
        """The series of an item the market holds, or None."""
        if key not in self.series:
            if not held(key):
                return None
            self.series[key] = Series(key)
        return self.series[key]

    def start(self):
        if self.rate > 0:
            self._thread = threading.Thread(target=self._run, daemon=True, name="sim-ticks")
            self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join(0.2)

    def _run(self):
        while not self._stop.wait(1.0 / self.rate):
            self.round()

    def round(self):
        """One round: every registered item moves once, then each connection gets its frame."""
        moved, sends, present = {}, [], set()
        with self._lock:
            for server in self.quotes:
                for conn, domestic, foreign in server.registrations():
                    present.update((conn, reg) for reg in domestic)
                    packages = [self._domestic(conn, reg, moved) for reg in sorted(domestic)]
                    packages = [p for p in packages if p]
                    if packages:
                        sends.append((conn, quote.push_frame(packages)))
                    if foreign:
                        sends.append((conn, quote.foreign_frame(quote.FHEAD_REAL, [
                            foreign_package(key, self._moved(contract(*key), moved))
                            for key in sorted(foreign)])))
            for server in self.stocks:
                for conn, held in server.registrations():
                    present.update((conn, reg) for reg in held)
                    packages = [self._stock(conn, reg, moved) for reg in sorted(held)]
                    packages = [p for p in packages if p]
                    if packages:
                        sends.append((conn, stock.push(packages)))
            self._sent_once &= present  # a registration made again is pushed again
        for conn, data in sends:
            try:
                conn.send(data)
            except OSError:
                pass  # the connection is gone; its registrations go with it

    def _moved(self, key, moved):
        if key not in moved:
            series = self.series.setdefault(key, Series(key))
            series.move()
            moved[key] = series
        return moved[key]

    def _once(self, conn, reg, once):
        if not once:
            return True
        if (conn, reg) in self._sent_once:
            return False
        self._sent_once.add((conn, reg))
        return True

    def _domestic(self, conn, reg, moved):
        code, item = reg
        kind = DOMESTIC.get(code)
        if not kind or not self._once(conn, reg, kind[2]):
            return None
        return (kind[0], kind[1](item, self._moved(item, moved)))

    def _stock(self, conn, reg, moved):
        transcode, item = reg
        kind = STOCK.get(transcode)
        if not kind or not self._once(conn, reg, kind[1]):
            return None
        return (str(transcode), kind[0](item, self._moved(item, moved)))
