"""What the foreign trading client does its own way, through login, against the simulated
order server: what both trading clients do alike is in test_trading_clients.py."""

import pytest

import korvex.trade.brostel as brostel_module
from korvex.trade.brostel import Brostel
from korvex.trade.lomere import Lomere
from korvex.trade.veltrix import FOrderReply
from sim.broker import USERID
from sim.order_server import foreign_match_frame, foreign_reply_frame

from facade_helpers import workdir  # noqa: F401
from trade_helpers import OWN
from trading_clients import BROSTEL, SPREAD, trading_fixtures

client, server, broker, trader = trading_fixtures(BROSTEL)


# ---- the class, set-up, servers, shutdown ------------------------------------------------------

def test_class_declaration():
    assert brostel_module.__doc__ == "外期交易\n    負責下單,改單,回報接收,回報查詢\n"
    assert Brostel.__doc__ is None and Brostel.__module__ == "korvex.trade.brostel"
    names = [n for n in vars(Brostel) if n.isupper()]
    assert names == [n for n in vars(Lomere) if n.isupper()] and len(names) == 36
    assert all(getattr(Brostel, n) == getattr(Lomere, n) for n in names)
    assert (Brostel.ERR2, Brostel.ODRMEDIA, Brostel.ERR1_CODE) == \
        ("尚未開盤,委託傳送失敗", "", "ERR1")
    assert Brostel.__annotations__ == {
        "on_error": "Optional[Callable[[Any, Any], None]]",
        "on_connected": "Optional[Callable[[Any, Any], None]]",
        "on_disonnected": "Optional[Callable[[Any, Any], None]]",
        "on_reply": "Optional[Callable[[Any, FOrderReply], None]]",
        "on_match": "Optional[Callable[[Any, FMatchReply], None]]"}
    # the callbacks are declared only: each client object holds its own five, none at first
    callbacks = list(Brostel.__annotations__)
    assert not [n for n in callbacks if n in vars(Brostel)]
    assert {n: vars(Brostel())[n] for n in callbacks} == dict.fromkeys(callbacks)
    # the names of its imports travel with it
    assert brostel_module.FOrderReply is FOrderReply and brostel_module.Lomere is Lomere
    for name in ("Linkwell", "Raw", "ServiceSpec", "QuoteSpec", "HttpClient", "BackgroundLogger",
                 "Common", "Limiter", "Error", "Sign", "FOrderResponse", "FQueryMatchResponse"):
        assert hasattr(brostel_module, name), name
    assert Brostel.order.__doc__.splitlines()[0] == "下單"
    assert Brostel.query_match.__doc__.splitlines()[0] == "查詢成交回報"


def test_connection_events_after_close_are_dropped(trader, server):
    trader.online()
    bs = trader.bs
    trader.k.logout()
    before = (len(trader.reports), len(bs.on_disonnected.calls), len(bs.on_reply.calls))
    bs._linkwell_on_connected("recv connected")
    bs._linkwell_on_error(OSError("late"))
    bs._linkwell_on_disconnected("disonnected")
    bs._linkwell_on_message(foreign_reply_frame("", exectype="0", orderno="L1",
                                                investoracno=OWN))
    assert (len(trader.reports), len(bs.on_disonnected.calls), len(bs.on_reply.calls)) == before
    assert "L1" not in bs._replylogic._ordernoData and server.connects == [USERID]


# ---- new orders --------------------------------------------------------------------------------

@pytest.mark.parametrize("legs, sent_kind, booked_kind", [
    (dict(putorcall="F"), "1", "1"),
    (dict(putorcall="C", strikeprice="5000"), "2", "2"),
    (dict(putorcall="F", **{**SPREAD, "putorcall2": "F"}), "3", "3"),
    (dict(putorcall="F", **SPREAD), "4", "3"),    # the book follows the first leg
    (dict(putorcall="C", **SPREAD), "4", "4"),
])
def test_product_kind_of_one_and_two_legs(trader, legs, sent_kind, booked_kind):
    trader.online()
    rec = trader.placed(**legs)
    sent = trader.sent(1)[0]
    assert sent["productkind"] == sent_kind and rec.productkind == booked_kind
    assert {k: sent[k] for k in legs} == {k: str(v) for k, v in legs.items()}


# ---- reports -----------------------------------------------------------------------------------

def test_reports_without_a_kept_order(trader, server):
    trader.online()
    bs = trader.bs
    unkeyed = dict(orderno="", investoracno=OWN, exectype="1", matchqty="1", leavesqty="3",
                   cumqty="2")
    server.send(foreign_match_frame("", execid="", **unkeyed),    # no execution id: both kept
                foreign_match_frame("", execid="", **unkeyed),
                foreign_match_frame("", execid="X9", **{**unkeyed, "orderno": "G1"}))
    recs = bs.on_reply.wait(3)
    assert len(bs.on_match.wait(3)) == 3
    book = bs._replylogic._ordernoData
    assert "" not in book and book["G1"] is recs[2]
    # a record made from a fill takes its quantities from the fill
    assert [(r.nomatchqty, r.matchqty, r.orderstatus) for r in recs] == \
        [(3, 2, Brostel.MATCHEDPART)] * 3
    assert all(r.delqty >= 0 for r in recs)

