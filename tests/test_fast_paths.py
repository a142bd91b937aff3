"""What an application that replaces a piece of the library sees: the record classes the quote
clients build and the methods an order passes through. Whatever a name holds when it is used is
what runs, as in Python code doing the same work."""

from dataclasses import dataclass
from typing import Callable

import pytest

import korvex.quote.orvane
import korvex.quote.pelquin
import korvex.quote.tessaly
import korvex.trade.kelmark
from korvex.core.linkwell import _LinkSocket
from korvex.core.logger import BackgroundLogger
from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from korvex.quote.tessaly import Tessaly
from korvex.quote.veltrix import FContract
from korvex.trade.ravik import Ravik
from sim import quote as simq
from sim.order_server import OrderServer
from sim.quote import QuoteServer
from sim.stock import StockServer

from facade_helpers import workdir  # noqa: F401
from helpers import Recorder
from quote_helpers import quote_fixtures, start
from trading_clients import KelmarkTrader, domestic_order

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
CONTRACT = ["CME", "ES", "202703", "", "", "100", "1"]
FOREIGN_TRADE = ["P1", "120", "4501.25", "3", "093001"]
STOCK_TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]


# ---- record classes ------------------------------------------------------------------------

@dataclass(frozen=True)
class RecordRow:
    key: str
    cls: type
    server_class: type
    extra: dict
    module: object          # where the client finds the record class when it builds one
    record: str             # the class's name there
    callback: str
    push: Callable          # pushes one package of that record
    args: tuple             # what Python code would call the class with

    def __str__(self):
        return self.key


RECORDS = (
    RecordRow("pelquin", Pelquin, QuoteServer, dict(pelqiun_max_reg_counts=10),
              korvex.quote.pelquin, "DTickDataTrade", "on_tick_data_trade",
              lambda server: server.push([("21", TRADE)]), (TRADE,)),
    RecordRow("orvane", Orvane, QuoteServer, dict(orvnae_max_reg_counts=10),
              korvex.quote.orvane, "FTickDataTrade", "on_tick_data_trade",
              lambda server: server.push_foreign([simq.foreign_package(
                  simq.contract_block(*CONTRACT), [simq.kind_block("P1", FOREIGN_TRADE[1:])])]),
              (FContract(*CONTRACT), FOREIGN_TRADE)),
    RecordRow("tessaly", Tessaly, StockServer, {}, korvex.quote.tessaly, "TickData",
              "on_tick_data", lambda server: server.push([("6", STOCK_TICK)]), (STOCK_TICK,)),
)

row, server, settings, client = quote_fixtures(*RECORDS)


def factory_in_module(row, monkeypatch, made):
    def make(*args):
        made.append(args)
        return ("made", args)

    monkeypatch.setattr(row.module, row.record, make)


def subclass_in_module(row, monkeypatch, made):
    class Own(getattr(row.module, row.record)):
        def __init__(self, *args):
            super().__init__(*args)
            made.append(args)

    monkeypatch.setattr(row.module, row.record, Own)


def init_on_class(row, monkeypatch, made):
    cls = getattr(row.module, row.record)
    original = cls.__init__

    def __init__(self, *args):
        original(self, *args)
        made.append(args)

    monkeypatch.setattr(cls, "__init__", __init__)


@pytest.mark.parametrize("replace", [factory_in_module, subclass_in_module, init_on_class])
def test_a_replaced_record_class_is_called_with_the_received_fields(row, client, server, replace,
                                                                    monkeypatch):
    plain = getattr(row.module, row.record)(*row.args)
    made = []
    replace(row, monkeypatch, made)
    got = Recorder()
    setattr(client, row.callback, got)
    start(client, server)
    row.push(server)
    [record] = got.wait(1)
    assert made == [row.args]
    if replace is factory_in_module:
        assert record == ("made", row.args)
    else:
        assert isinstance(record, getattr(row.module, row.record))
        assert vars(record) == vars(plain)
    assert client.on_error.calls == []


# ---- methods an order passes through -------------------------------------------------------

@pytest.fixture
def order_server():
    with OrderServer() as s:
        yield s


@pytest.fixture(name="trader")
def trader_fixture(workdir, order_server):  # noqa: F811
    from korvex.korvex import Korvex
    from sim.broker import Broker

    with Broker(ports={"kelmark": order_server.port}) as broker:
        t = KelmarkTrader(Korvex(), workdir, broker, order_server)
        yield t
        t.k.logout()


def _recording(real, seen):
    """`real`, keeping its last argument in `seen` before it runs."""
    return lambda *args: seen.append(args[-1]) or real(*args)


def _on_instance(owner, name):
    def replace(trader, monkeypatch, seen):
        obj = owner(trader.client)
        setattr(obj, name, _recording(getattr(obj, name), seen))

    return replace


def _on_class(cls, name):
    def replace(trader, monkeypatch, seen):
        monkeypatch.setattr(cls, name, _recording(getattr(cls, name), seen))

    return replace


def _order_send_in_subclass(trader, monkeypatch, seen):
    class Audited(Ravik):
        def order_send(self, obj):
            seen.append(obj)
            return super().order_send(obj)

    trader.client._replylogic = Audited()


def _log_in_subclass(trader, monkeypatch, seen):
    class Audited(BackgroundLogger):
        def log(self, message):
            seen.append(message)
            super().log(message)

    monkeypatch.setattr(korvex.trade.kelmark, "BackgroundLogger", Audited)


def _an_order(seen):
    return [obj for obj in seen if getattr(obj, "productid", None) == "TXFA7"]


def _order_frame(seen):
    return [frame for frame in seen if frame[20:23] == b"200"]


def _order_line(seen):
    return [line for line in seen if " -seq " in str(line)]


# (how the method is replaced, whether that happens once the client has started, what shows
# that the replacement saw the order). A session's socket takes no attributes of its own and
# cannot be made by an application, so its sendall is replaced on its class only.
REPLACED = {
    "order_send on the instance": (_on_instance(lambda c: c._replylogic, "order_send"), False,
                                   _an_order),
    "order_send on the class": (_on_class(Ravik, "order_send"), False, _an_order),
    "order_send in a subclass": (_order_send_in_subclass, False, _an_order),
    "sendall on the class": (_on_class(_LinkSocket, "sendall"), False, _order_frame),
    "log on the instance": (_on_instance(lambda c: c.logger, "log"), True, _order_line),
    "log on the class": (_on_class(BackgroundLogger, "log"), False, _order_line),
    "log in a subclass": (_log_in_subclass, False, _order_line),
}


@pytest.mark.parametrize("case", REPLACED.keys())
def test_a_replaced_method_on_the_order_path_is_called(case, trader, order_server,
                                                       monkeypatch):
    replace, once_started, shown = REPLACED[case]
    seen = []
    if not once_started:
        replace(trader, monkeypatch, seen)
    trader.online(subscriptions=2)
    if once_started:
        replace(trader, monkeypatch, seen)
    result = trader.client.order(domestic_order())
    assert result.issend, result
    [request] = order_server.wait_requests(1)
    assert request.seq == result.seq
    assert len(shown(seen)) == 1
