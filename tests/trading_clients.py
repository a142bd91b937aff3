"""The two trading clients as rows of one table: how each makes a test order, its session
class, and the values in which the checks both clients pass differ (texts, record and protocol
classes, frames). `trading_fixtures(*rows)` makes the fixtures `client`, `server`, `broker` and
`trader`, run once per row, so that a failure names the client."""

from dataclasses import dataclass
from typing import Callable, Optional

import pytest

from korvex.core.error import Error
from korvex.trade.brostel import Brostel
from korvex.trade.kelmark import Kelmark
from korvex.trade.lomere import Lomere
from korvex.trade.mondrel import DOrderObject, DReplaceObject
from korvex.trade.ravik import Ravik
from korvex.trade.veltrix import FOrderObject, FReplaceObject
from sim.broker import USERID, Broker
from sim.order_server import OrderServer, foreign_match_frame, match_frame

from helpers import server_fixture
from trade_helpers import OTHER, OWN, TradeSession


def domestic_order(actno=OWN, **fields):
    values = dict(actno=actno, productid="TXFA7", bs="B", ordertype="L", price=20000,
                  orderqty=2, ordercondition="R", opencloseflag="0", note="n1")
    values.update(fields)
    return DOrderObject(**values)


def foreign_order(actno=OWN, **fields):
    values = dict(actno=actno, subactno="S1", exchange="CME", symbol="ES",
                  maturitymonthyear="202703", putorcall="F", side1="B", bs="B", ordertype="L",
                  price=5000.25, stopprice=0, orderqty=2, ordercondition="R", opencloseflag="0",
                  note="n1")
    values.update(fields)
    return FOrderObject(**values)


class KelmarkTrader(TradeSession):
    """A logged-in facade and its domestic trading client."""

    name = "kelmark"
    order_of = staticmethod(domestic_order)

    @property
    def km(self):
        return self.client

    def kelmark_log(self):
        return self.client_log()


class BrostelTrader(TradeSession):
    """A logged-in facade and its foreign trading client."""

    name = "brostel"
    order_of = staticmethod(foreign_order)

    @property
    def bs(self):
        return self.client


REFUSED = (False, Error.MSG011)


def _current_server_refused(client):
    assert client.get_current_server() == REFUSED


def _server_calls_refused(client, server):
    assert client.get_current_server() == REFUSED and client.get_server_list() == REFUSED


def _server_calls_answered(client, server):
    """As the domestic client answers them when the user may not use it and on_error is
    unset: as if it were enabled."""
    assert client.get_current_server() == ("127.0.0.1", server.port)
    assert client.get_server_list() is client._usersettings.kelmark_server_list


@dataclass(frozen=True)
class TradingClient:
    name: str                 # the facade's attribute, and the broker's port key
    cls: type                 # the client class
    trader: type              # its TradeSession
    relay: str                # the facade relay's prefix of its reports
    order_report: str         # what precedes the text of a refused order in its report
    replace: type             # its amendment record
    protocol: type            # its order protocol class
    statuses: type            # the class whose status texts its records carry
    refused_query: str        # a report query tried on a client never started
    reply_path: str           # the web API's order report path
    failed_cancel: str        # errormsg of an amendment whose write failed
    failed_reports: tuple     # the last two on_error texts after an order and an amendment fail
    fill_frame: Callable      # a match report frame
    fill_fields: dict         # the product fields of its fills
    day_trades: tuple         # (daytrade, opencloseflag given, opencloseflag sent)
    amendment_refusals: tuple = ()           # more (replacetype, errormsg) refusals
    not_numbers: tuple = ()                  # more (field, value) an order refuses as no number
    # checks get_current_server and get_server_list of a client the user may not use, on_error
    # unset: (client, its order server)
    quiet_server_calls: Callable = _server_calls_refused
    after_logout: Optional[Callable] = None  # a check of the client between logout and login

    def __str__(self):
        return self.name


KELMARK = TradingClient(
    name="kelmark", cls=Kelmark, trader=KelmarkTrader, relay="kelmark_on_error ",
    order_report="order - ",
    replace=DReplaceObject, protocol=Ravik, statuses=Ravik, refused_query="query_match",
    reply_path="/DOrderReply", failed_cancel="replace_order -Exception broken pipe",
    failed_reports=("kelmark_on_error order - orderSend -Exception broken pipe",
                    "kelmark_on_error replace_order - replace_order -Exception broken pipe"),
    fill_frame=match_frame, fill_fields=dict(productid="TXFA7", matchprice="20000"),
    day_trades=(("Y", "0", "2"), ("Y", "", "2"), ("y", "1", "1"), ("N", "1", "1"),
                ("", "", "")),
    amendment_refusals=(("", "修改方式不正確"),), after_logout=_current_server_refused,
    quiet_server_calls=_server_calls_answered)

BROSTEL = TradingClient(
    name="brostel", cls=Brostel, trader=BrostelTrader, relay="brostel_on_error ",
    order_report="order ",
    replace=FReplaceObject, protocol=Lomere, statuses=Brostel, refused_query="query_reply",
    reply_path="/FOrderReply", failed_cancel="orderSend -Exception broken pipe",
    failed_reports=("brostel_on_error orderSend -Exception broken pipe",
                    "brostel_on_error replace_order - orderSend -Exception broken pipe"),
    fill_frame=foreign_match_frame,
    fill_fields=dict(exchange="CME", symbol="ES", matchprice="5000"),
    day_trades=(("Y", "0", "2"), ("y", "1", "1"), ("", "", "")),
    not_numbers=(("stopprice", None), ("stopprice", "x")))

CLIENTS = (KELMARK, BROSTEL)


def trading_fixtures(*rows):
    """The fixtures `client` (a row, one run per row), `server` (a started simulated order
    server), `broker` (whose order port of the client is that server, with the third account
    OTHER) and `trader` (the row's session on a new facade, logged out after the test)."""

    @pytest.fixture(name="client", params=rows, ids=[r.name for r in rows])
    def client_fixture(request):
        return request.param

    @pytest.fixture(name="broker")
    def broker_fixture(client, server):
        with Broker(ports={client.name: server.port}) as b:
            b.profile["accounts"].append({"company": "F002000", "actno": OTHER, "signid": USERID,
                                          "alloworder": True, "groupno": "03"})
            yield b

    @pytest.fixture(name="trader")
    def trader_fixture(client, workdir, broker, server):
        from korvex.korvex import Korvex

        t = client.trader(Korvex(), workdir, broker, server)
        yield t
        t.k.logout()

    return client_fixture, server_fixture(OrderServer), broker_fixture, trader_fixture
