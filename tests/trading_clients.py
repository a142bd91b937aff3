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
from korvex.trade.mondrel import DMatchReply, DOrderObject, DOrderReply, DReplaceObject
from korvex.trade.ravik import Ravik
from korvex.trade.veltrix import FMatchReply, FOrderObject, FOrderReply, FReplaceObject
from sim import trade
from sim.broker import USERID, Broker
from sim.order_server import (OrderServer, foreign_match_frame, foreign_reply_frame,
                              match_frame, reply_frame)

from helpers import server_fixture
from trade_helpers import BARRED, OTHER, OWN, TradeSession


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


# A two-leg spread: futures first leg, option second leg.
SPREAD = dict(symbol2="ES", maturitymonthyear2="202706", putorcall2="C", strikeprice2="5100",
              side2="S")

# Report query rows as the web API sends them, one of each kind per client.
DOMESTIC_ORDER_ROW = {
    "brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "ordertime": "09:00:01",
    "orderno": "A1", "subact": "", "productkind": "F", "productid": "TXFA7", "bs": "B",
    "ordertype": "L", "price": "20000", "orderqty": 2, "nomatchqty": 0, "matchqty": 2,
    "delqty": 0, "ordercondition": "R", "opencloseflag": "0", "ae": "", "odrsrc": "s",
    "odrmedia": "", "order_src": "A", "tradedate": "20270105", "note": None, "aeflag": "0",
    "loginid": USERID, "mdate": "2027-01-05 09:00:01", "orderstatus": "完全成交",
    "statuscode": "0004", "seq": "123450001", "rawstatus": "124", "extra": "ignored"}
DOMESTIC_MATCH_ROW = {
    "brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "matchtime": "090002",
    "orderno": "A1", "subact": "", "productkind": "F", "productid": "TXFA7", "bs": "B",
    "matchprice": 20001.5, "matchqty": 2, "matchseq": "E1", "matchpricefoot1": 0,
    "matchpricefoot2": 0, "note": ""}
FOREIGN_ORDER_ROW = {
    "brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "ordertime": "09:00:01",
    "orderno": "F1", "subact": "", "productkind": "1", "exchange": "CME", "symbol": "ES",
    "maturitymonthyear": "202703", "putorcall": "F", "strikeprice": "", "symbol2": "",
    "maturitymonthyear2": "", "putorcall2": "", "strikeprice2": "", "side1": "", "side2": "",
    "bs": "B", "ordertype": "L", "price": "5000.25", "stopprice": 0, "orderqty": 2,
    "nomatchqty": 0, "matchqty": 2, "delqty": 0, "pricebase": 0, "ordercondition": "R",
    "opencloseflag": "0", "ae": "", "odrsrc": "s", "odrmedia": "", "order_src": "A",
    "tradedate": "20270105", "note": None, "aeflag": "0", "loginid": USERID,
    "mdate": "2027-01-05 09:00:01", "orderstatus": "完全成交", "statuscode": "0004",
    "seq": "123450001", "rawstatus": "122", "extra": "ignored"}
FOREIGN_MATCH_ROW = {
    "brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "matchtime": "090002",
    "orderno": "F1", "subact": "", "exchange": "CME", "symbol": "ES",
    "maturitymonthyear": "202703", "putorcall": "F", "strikeprice": "", "symbol2": "",
    "maturitymonthyear2": "", "putorcall2": "", "strikeprice2": "", "side1": "", "side2": "",
    "bs": "B", "matchprice": 5001.5, "matchqty": 2, "matchseq": "E1", "pricebase": 0,
    "note": ""}


def amended_terms(kept_price, new_price):
    """The terms that each amendment kind sends, by kind, for an order of 2 lots (type "L",
    condition "R") at `kept_price` and the amendment of the test (type "M", condition "I", 1
    lot) at `new_price`: a cancel and a reduction send the order's (a reduction its own lots),
    a price change the request's with the order's lots."""
    kept = {"ordertype": "L", "price": kept_price, "orderqty": "2", "ordercondition": "R"}
    return {"4": kept, "5": {**kept, "orderqty": "1"},
            "m": {"ordertype": "M", "price": new_price, "orderqty": "2", "ordercondition": "I"}}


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
    reply_class: type         # its order report record
    match_class: type         # its match report record
    reply_frame: Callable     # an order report frame
    report_functions: tuple   # the function codes of its order and match reports
    letter: str               # what the simulated server's order numbers begin with
    product: str              # the order report's field naming the product
    stranger: str             # an account number that is not the user's (a report to drop)
    other_function: str       # a function code its channel does not read
    # A new order: its fields beside the plain order's, the request the server receives, and
    # the `seq` its record shows once confirmed.
    new_order: dict
    sent_new: dict
    confirmed_seq: str
    # What precedes the errormsg of a refused order in its report: a refusal's own text, and a
    # failure of the protocol's sending (its errormsg starts "orderSend -").
    order_failure_report: str
    # Refused orders, in the order of the checks, the minute's budget being 4 requests:
    # (order fields, errorcode, errormsg or None, note, the field a text names or None).
    order_refusals: tuple
    checkmode: str            # a login check mode that signs
    signer: str               # the `id` a signed request carries
    signed_text: Callable     # the signed text of a request from its fields
    # An amendment of an order placed with `amended_order` fields, with the request fields
    # `amendment`: the fields every kind sends, and each kind's own.
    amended_order: dict
    amendment: dict
    amendment_sent: dict
    amendment_kinds: dict
    query_kind: str           # "D" or "F": what its report query paths begin with
    match_labels: tuple       # the names of the match query's times in its begin line
    order_row: dict           # a report query row of each kind
    match_row: dict
    unread_match_key: str     # a match record field that no query row sets
    # A report query whose rows lack a key: (the query, the key); and the other query, whose
    # reply fails, with what precedes its failure's text in the report.
    broken_rows: tuple
    failing_query: tuple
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
    reply_class=DOrderReply, match_class=DMatchReply, reply_frame=reply_frame,
    report_functions=("300", "301"), letter="A", product="productid", stranger="0000000",
    other_function="399",
    new_order={},
    sent_new={"exectype": "0", "orderno": "", "productkind": "F", "brokerid": "F002000",
              "investoracno": OWN, "subact": "", "productid": "TXFA7", "bs": "B",
              "ordertype": "L", "price": "20000", "orderqty": "2", "ordercondition": "R",
              "opencloseflag": "0", "ae": "", "odrsrc": "s", "odrmedia": "", "order_src": "A",
              "infor_src": "999", "device": "", "flowgroup": "", "tradedate": "", "ip": "",
              "id": "N", "oridata": "", "signdata": "", "note": "", "op": "", "aeflag": "0",
              "loginid": USERID},
    confirmed_seq="123450004",
    order_failure_report="order - ",
    order_refusals=(
        (dict(actno=BARRED, note="a"), "MSG016", "不允許下單", "a", None),
        (dict(actno="9999999", note="b"), "MSG005", Error.MSG005, "b", None),
        (dict(productid="TXF\x01A7", note="c"), "MSG016", None, "c", "productid"),
        (dict(bs="B\x1f", note="d"), "MSG016", None, "d", "bs"),
        (dict(actno=BARRED, note="e"), "MSG012", Error.MSG012, "", None),  # budget of 4 spent
    ),
    checkmode="1", signer=USERID, signed_text=trade.signed_text,
    amended_order=dict(opencloseflag="1"),
    amendment=dict(ordertype="M", price=19990, orderqty=1, ordercondition="I"),
    amendment_sent={"productkind": "F", "brokerid": "F002000", "investoracno": OWN,
                    "productid": "TXFA7", "bs": "B", "opencloseflag": "", "loginid": USERID},
    amendment_kinds=amended_terms("20000.0", "19990"),
    query_kind="D", match_labels=("begin_match_time", "end_match_time"),
    order_row=DOMESTIC_ORDER_ROW, match_row=DOMESTIC_MATCH_ROW, unread_match_key="mdate",
    broken_rows=("query_reply", "rawstatus"),
    failing_query=("query_match", "query_match - Exception "),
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
    not_numbers=(("stopprice", None), ("stopprice", "x")),
    reply_class=FOrderReply, match_class=FMatchReply, reply_frame=foreign_reply_frame,
    report_functions=("310", "311"), letter="F", product="symbol", stranger=OWN + " ",
    other_function="999",
    new_order=dict(stopprice=4990.5),
    sent_new={
        "exectype": "0", "orderno": "", "productkind": "1", "brokerid": "F002000",
        "investoracno": OWN, "subact": "S1", "exchange": "CME", "symbol": "ES",
        "maturitymonthyear": "202703", "putorcall": "F", "strikeprice": "", "side1": "B",
        "symbol2": "", "maturitymonthyear2": "", "putorcall2": "", "strikeprice2": "",
        "side2": "", "bs": "B", "ordertype": "L", "price": "5000.25", "stopprice": "4990.5",
        "orderqty": "2", "ordercondition": "R", "opencloseflag": "0", "ae": "", "odrsrc": "s",
        "odrmedia": "", "order_src": "A", "infor_src": "999", "device": "", "pricebase": "0",
        "tradedate": "", "ip": "", "id": "N", "oridata": "", "signdata": "", "note": "",
        "op": "", "aeflag": "0", "loginid": USERID},
    confirmed_seq="123450004 ",   # the report header's, as received
    order_failure_report="",
    order_refusals=(  # a product the user may not trade is refused first, and not counted
        (dict(symbol="", note="p"), "MSG012", "無此商品權限", "", None),
        (dict(actno=BARRED, note="a"), "MSG016", "不允許下單", "a", None),
        (dict(actno="9999999", note="b"), "MSG005", Error.MSG005, "b", None),
        (dict(SPREAD, symbol2="E\x01S", note="c"), "MSG016", None, "c", "symbol2"),
        (dict(bs="B\x1f", note="d"), "MSG016", None, "d", "bs"),
        (dict(actno=BARRED, note="e"), "MSG012", Error.MSG012, "", None),  # budget spent
        (dict(symbol="", note="p"), "MSG012", "無此商品權限", "", None),   # checked first
    ),
    checkmode="2", signer="New", signed_text=trade.foreign_signed_text,
    amended_order=dict(opencloseflag="1", **SPREAD),
    amendment=dict(ordertype="M", price=4999.5, orderqty=1, ordercondition="I", stopprice=4900),
    amendment_sent={"productkind": "3", "brokerid": "F002000", "subact": "S1",
                    "investoracno": OWN, "bs": "B", "stopprice": "4900", "pricebase": "0",
                    "opencloseflag": "", "note": "", "loginid": USERID, "id": "N",
                    "exchange": "CME", "symbol": "ES", "maturitymonthyear": "202703",
                    "putorcall": "F", "side1": "B", **SPREAD},
    amendment_kinds=amended_terms("5000.25", "4999.5"),
    query_kind="F", match_labels=("begin_order_time", "end_order_time"),
    order_row=FOREIGN_ORDER_ROW, match_row=FOREIGN_MATCH_ROW, unread_match_key="productkind",
    broken_rows=("query_match", "matchseq"),
    failing_query=("query_reply", "query_reply - "))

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
