"""What an application that replaces a piece of the library sees: the record classes the quote
clients build. Whatever a name holds when it is used is what runs, as in Python code doing the
same work."""

from dataclasses import dataclass
from typing import Callable

import pytest

import korvex.quote.orvane
import korvex.quote.pelquin
import korvex.quote.tessaly
from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from korvex.quote.tessaly import Tessaly
from korvex.quote.veltrix import FContract
from sim import quote as simq
from sim.quote import QuoteServer
from sim.stock import StockServer

from helpers import Recorder
from quote_helpers import quote_fixtures, start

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
