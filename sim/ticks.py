"""Synthetic market data for the whole simulated broker: every round, one push frame per live
connection of a quote server, carrying a package for each item that connection has registered.

Each item's price walks from its start price (`START`), one price step up, down or nowhere a
round; quantities are 1 to 5 lots and add up to the day's total. Kinds that hold still (the
opening price, a stock's basic data) are pushed once per registration; the pre-open kinds are
never pushed (the simulated market is always open).
"""

import random
import threading
import time

from sim import quote, stock


# Start prices of the catalogue's products (`sim.broker`), by product or symbol; other items
# start at a price drawn from their name.
START = {"TXF": 21500.0, "MXF": 21500.0, "TXO": 150.0, "ES": 6000.0, "NQ": 21000.0,
         "CN": 13500.0}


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

    def move(self):
        self.price = max(self.step, round(self.price + self.rng.choice((-1, 0, 1)) * self.step, 2))
        self.qty = self.rng.randint(1, 5)
        self.total += self.qty
        self.high, self.low = max(self.high, self.price), min(self.low, self.price)

    def levels(self, n, side):
        """`n` price and quantity pairs off the last price, best first; side -1 bids, 1 offers."""
        out = []
        for k in range(1, n + 1):
            out += [num(self.price + side * k * self.step), str(k * 2 + self.qty)]
        return out


def num(value):
    """A price as the broker writes it: no trailing zeros beyond the point."""
    return ("%.2f" % value).rstrip("0").rstrip(".")


def clock():
    return time.strftime("%H%M%S")


# Domestic request code -> (package code, fields from (id, series), pushed once).
def _trade(i, s):
    return [i, clock(), num(s.price), str(s.qty), str(s.total)]


def _high_low(i, s):
    return [i, clock(), num(s.high), num(s.low)]


def _open(i, s):
    return [i, clock(), num(s.open)]


def _index(i, s):
    return [i, clock(), num(s.price)]


def _book(i, s):
    return [i, clock()] + s.levels(5, -1) + s.levels(5, 1)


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
    6: (lambda i, s: [i, clock(), num(s.price), str(s.qty), str(s.total),
                      num(s.price - s.step), num(s.price + s.step)], False),
    12: (lambda i, s: [i, time.strftime("%Y%m%d"), num(s.open), num(s.high), num(s.low),
                       num(s.price), str(s.total)], False),
    10: (lambda i, s: [i, clock(), num(s.price)], False),
}
STOCK.update({22: STOCK[1], 27: STOCK[6], 32: STOCK[12], 33: STOCK[10]})


def contract(exchange, symbol, ym, cp, strike):
    """The key a foreign contract's prices are kept under: call or put and strike count only
    for an option ("C" or "P"), so a future ordered with "F" is the one subscribed with ""."""
    option = cp in ("C", "P")
    return (exchange, symbol, ym, cp if option else "", strike if option else "")


def foreign_package(key, s):
    exchange, symbol, ym, cp, strike = key
    contract = quote.contract_block(exchange, symbol, ym, strike, cp, "1", "1")
    return quote.foreign_package(contract, [
        quote.kind_block("P1", [str(s.total), num(s.price), str(s.qty), clock()]),
        quote.kind_block("P2", s.levels(10, -1)),
        quote.kind_block("P3", s.levels(10, 1)),
        quote.kind_block("P5", [num(s.high), num(s.low)]),
    ])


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
