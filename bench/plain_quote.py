"""The reference of the tick benches: quote receivers as an interpreted library would write them.

Each connects to the simulated server, reads on a thread, cuts the frames by their length
field, decodes each body, splits it into packages and fields, builds one dataclass record per
package (or per kind block) with its numbers converted, and calls the kind's callback with it,
as the korvex clients do for the same frames.
"""
import socket
import threading
from dataclasses import make_dataclass

HEADER_LENGTH = 50


def record(name, fields):
    """A dataclass of (name, type) fields with the types' defaults."""
    return make_dataclass(name, [(n, t, t()) for n, t in fields])


TRADE = [("prodid", str), ("matchtime", str), ("matchprice", float), ("matchqty", int),
         ("matchtotalqty", int)]
DTickDataTrade = record("DTickDataTrade", TRADE)

CONTRACT = [("exchage", str), ("symbol", str), ("ym", str), ("cp", str), ("strike", str),
            ("display_denominator", float), ("display_multiply", float)]
FOREIGN_KINDS = {
    "P1": ("on_tick_data_trade", record("FTickDataTrade", CONTRACT + [
        ("total", int), ("lastprice", float), ("lastvolume", int), ("time", str)])),
    "P2": ("on_tick_data_bid", record("FTickDataBid", CONTRACT + [
        (f"BidDOM{i}{part}", kind) for i in range(1, 11)
        for part, kind in (("Price", float), ("Volume", int))])),
}

TickData = record("TickData", [
    ("stock_id", str), ("match_time", str), ("match_price", float), ("match_qty", int),
    ("total_qty", int), ("best_bid_price", float), ("best_ask_price", float)])


class PlainReceiver:
    """Reads frames from the server at `port` on its own thread; `body(bytes)` handles each
    frame's body. Set the callbacks as attributes before the server writes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        rest = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            rest += data
            start, end = 0, len(rest)
            while end - start > HEADER_LENGTH:
                size = HEADER_LENGTH + int.from_bytes(rest[start + 48:start + 50], "big") + 1
                if end - start < size:
                    break
                try:
                    self.body(rest[start + HEADER_LENGTH:start + size - 1])
                except Exception as e:  # noqa: BLE001 - one bad frame costs only itself
                    print("frame failed:", e)
                start += size
            rest = rest[start:]

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class PlainDomestic(PlainReceiver):
    """Domestic futures pushes: "|"-separated packages, a two-character code and "@" fields."""

    on_tick_data_trade = None
    KINDS = {"21": ("on_tick_data_trade", DTickDataTrade, TRADE)}

    def body(self, body):
        for package in body.decode("utf-8").split("|")[1:]:
            kind = self.KINDS.get(package[:2])
            if kind is None:
                continue
            callback_name, cls, fields = kind
            values = package[2:].split("@")
            rec = cls(*[t(v) for (_, t), v in zip(fields, values)])
            callback = getattr(self, callback_name)
            if callback is not None:
                callback(rec)


class PlainForeign(PlainReceiver):
    """Foreign pushes: "PT" packages of "@" blocks, the contract first, then kind blocks."""

    on_tick_data_trade = on_tick_data_bid = None

    def body(self, body):
        for package in body.decode("utf-8").split("|")[1:]:
            if package[:2] != "PT":
                continue
            blocks = package[2:].split("@")
            c = blocks[0].split("\x01")
            contract = [c[0], c[1], c[2], c[4], c[3], float(c[5]), float(c[6])]
            for block in blocks[1:]:
                values = block.split("\x01")
                kind = FOREIGN_KINDS.get(values[0])
                if kind is None:
                    continue
                callback_name, cls = kind
                fields = list(cls.__dataclass_fields__.values())[len(contract):]
                rec = cls(*contract, *[f.type(v) for f, v in zip(fields, values[1:])])
                callback = getattr(self, callback_name)
                if callback is not None:
                    callback(rec)


class PlainStock(PlainReceiver):
    """Stock pushes: a Big5 body of "|"-separated packages, the feed code and 0x01 columns."""

    on_tick_data = None
    TYPES = [str, str, float, int, int, float, float]

    def body(self, body):
        for package in body.decode("big5").split("|"):
            columns = package.split("\x01")
            if columns[0] != "6":
                continue
            rec = TickData(*[t(v) for t, v in zip(self.TYPES, columns[1:])])
            if self.on_tick_data is not None:
                self.on_tick_data(rec)
