"""The facade's catalogue download, catalogue lists and contract queries, against the simulated
web API."""

import pytest

from korvex.korvex import AbrobondResponse, HestbondResponse
from korvex.product.abrobond import Abrobond
from korvex.product.abrodex import Abrodex, Abrodexs
from korvex.product.exchange import EXCHANGES
from korvex.product.hestbond import Hestbond
from korvex.product.hestival import Hestival, Hestivals
from sim.broker import DOMESTIC_PRODUCTS
from sim.http import Reply

from facade_helpers import broker, session, workdir  # noqa: F401

GETTERS = ("get_domestic_products", "get_foreign_products", "get_exchanges")


def getters(k):
    return [getattr(k, name)() for name in GETTERS]


def test_download_fills_the_three_catalogues(session, broker):
    assert getters(session.k) == [None, None, None]
    assert session.login(broker).ok
    domestic, foreign, exchanges = getters(session.k)
    assert domestic is Hestivals.Hestivals and foreign is Abrodexs.Abrodexs
    assert exchanges is EXCHANGES.EXCHANGES
    assert list(domestic) == ["TXF", "MXF", "TXO"]
    assert isinstance(domestic["TXF"], Hestival) and domestic["TXF"].contract_size == 200.0
    assert list(foreign) == ["CME|ES", "CME|NQ", "SGX|CN"]
    assert isinstance(foreign["SGX|CN"], Abrodex)
    assert list(exchanges) == ["CME", "SGX"]
    (foreign_request,) = broker.requests_to("/glyphora")
    assert foreign_request.target.endswith("/glyphora?brokerid=F002000&actno=1234567")
    for path in ("/Q47", "/glyphora", "/exchange"):
        (request,) = broker.requests_to(path)
        assert request.body == b""
    session.k.logout()
    assert getters(session.k) == [None, None, None]
    assert len(Hestivals.Hestivals) == 3  # the catalogues outlive the login
    assert [line for line in session.log_lines() if "_ini_products" in line] == []


@pytest.mark.parametrize("brostel, orvane, granted", [
    (True, False, True), (False, True, True), (False, False, False)])
def test_foreign_lists_need_a_foreign_entitlement(session, broker, brostel, orvane, granted):
    broker.profile.update(auth_brostel=brostel, auth_orvane=orvane, auth_pelquin=True)
    assert session.login(broker).ok
    domestic, foreign, exchanges = getters(session.k)
    assert domestic is Hestivals.Hestivals
    assert (foreign is Abrodexs.Abrodexs, exchanges is EXCHANGES.EXCHANGES) == (granted, granted)
    if not granted:
        assert (foreign, exchanges) == (None, None)
    assert len(broker.requests_to("/glyphora")) == 1  # downloaded whatever the entitlements


def test_failed_replies_leave_the_catalogues_alone(session, broker):
    before = [Hestivals.Hestivals, Abrodexs.Abrodexs, EXCHANGES.EXCHANGES]
    for path in ("/Q47", "/glyphora", "/exchange"):
        broker.failures[path] = Reply.text("down", 500)
    assert session.login(broker).ok
    assert getters(session.k) == before
    assert all(a is b for a, b in zip(getters(session.k), before))
    assert session.reports == [f"{n}_on_error 不允許連線"
                               for n in ("kelmark", "brostel", "pelquin", "orvane", "tessaly")]
    session.k.logout()
    assert [line for line in session.log_lines() if "_ini_products" in line] == []


def test_user_without_accounts(session, broker):
    broker.profile["accounts"] = []
    assert session.login(broker).ok
    assert broker.requests_to("/glyphora") == []
    assert len(broker.requests_to("/exchange")) == 1
    assert "_ini_products glyphora -Exception " in session.reports
    session.k.logout()
    assert session.logged("_ini_products glyphora -Exception ") == 1


def test_rows_before_a_bad_row_are_kept(session, broker):
    rows = [dict(DOMESTIC_PRODUCTS[0], kind_id=f"K{i}") for i in range(5)]
    del rows[2]["stock_id"]
    broker.catalogues["/Q47"] = rows
    assert session.login(broker).ok
    assert list(session.k.get_domestic_products()) == ["K0", "K1"]
    domestic_reports = [r for r in session.reports if r.startswith("_ini_products q47 -Exception ")]
    assert domestic_reports == ["_ini_products q47 -Exception 'stock_id'"]
    assert len(session.k.get_foreign_products()) == 3  # the next download still ran


def test_later_rows_replace_earlier_ones_in_place(session, broker):
    first, second = dict(DOMESTIC_PRODUCTS[0]), dict(DOMESTIC_PRODUCTS[1])
    broker.catalogues["/Q47"] = [first, second, dict(first, name="later")]
    broker.catalogues["/glyphora"] = [
        {"exchange": x, "symbol": "ES", "type": "F", "name": "", "shortname": "",
         "country": "", "currency": ""} for x in ("CME", "CBOT")]
    assert session.login(broker).ok
    domestic = session.k.get_domestic_products()
    assert list(domestic) == ["TXF", "MXF"] and domestic["TXF"].name == "later"
    assert list(session.k.get_foreign_products()) == ["CME|ES", "CBOT|ES"]


@pytest.mark.parametrize("body, report", [
    ("[]", False), ("{}", False), ("not json", True), ("[1]", True), ("3", True)])
def test_reply_bodies(session, broker, body, report):
    broker.failures["/exchange"] = Reply.text(body)
    old = EXCHANGES.EXCHANGES
    assert session.login(broker).ok
    reports = [r for r in session.reports if r.startswith("_ini_products exchange -Exception ")]
    assert len(reports) == (1 if report else 0)
    if body == "not json":
        assert EXCHANGES.EXCHANGES is old
    else:
        assert EXCHANGES.EXCHANGES is not old and EXCHANGES.EXCHANGES == {}


def test_a_map_handed_out_keeps_its_login(session, broker):
    assert session.login(broker).ok
    earlier = session.k.get_domestic_products()
    session.k.logout()
    broker.catalogues["/Q47"] = [dict(DOMESTIC_PRODUCTS[0], kind_id="NEW")]
    assert session.login(broker).ok
    assert list(earlier) == ["TXF", "MXF", "TXO"]
    assert list(session.k.get_domestic_products()) == ["NEW"]


def test_query_values_are_encoded(session, broker):
    broker.profile["accounts"][0].update(company="F&1 2", actno="A=B/+")
    assert session.login(broker).ok
    (request,) = broker.requests_to("/glyphora")
    assert request.query == {"brokerid": ["F&1 2"], "actno": ["A=B/+"]}
    result = session.k.get_foreign_contracts("C&D", "E S", "F#")
    assert result.ok
    (request,) = broker.requests_to("/glyphbond")
    assert request.query == {"brokerid": ["F&1 2"], "actno": ["A=B/+"], "exchange": ["C&D"],
                             "symbol": ["E S"], "type": ["F#"]}
    session.k.get_domestic_contracts("TX&=x", "F")
    (request,) = broker.requests_to("/P08MF")
    assert request.query == {"kind_id": ["TX&=x"]}


# Contract queries ---------------------------------------------------------------------------

def test_contract_queries(session, broker):
    k = session.k
    assert session.login(broker).ok
    futures = k.get_domestic_contracts("TXF", "F")
    assert isinstance(futures, HestbondResponse)
    assert (futures.ok, futures.error) == (True, "")
    assert [type(c) for c in futures.data] == [Hestbond, Hestbond]
    assert [c.month for c in futures.data] == ["202701", "202702"]
    options = k.get_domestic_contracts("TXO", "O")
    assert [c.stikeprice for c in options.data] == [21000.0]
    assert broker.requests_to("/P08M")[0].target.endswith("/P08M?kind_id=TXO")
    foreign = k.get_foreign_contracts("CME", "ES", "F")
    assert isinstance(foreign, AbrobondResponse) and foreign.ok
    assert [type(c) for c in foreign.data] == [Abrobond, Abrobond]
    assert [c.monthyear for c in foreign.data] == ["202703", "202706"]
    assert k.get_domestic_contracts("MXF", "F") == HestbondResponse(ok=True, error="", data=[])
    k.logout()
    for text in ("get_domestic_contracts -symbol TXF", "get_domestic_contracts -HestbondResponse 2",
                 "get_domestic_contracts -HestbondResponse 0",
                 "get_foreign_contracts -exchange CME symbol ES type F",
                 "get_foreign_contracts -GlyphbondResponse 2"):
        assert session.logged(text) >= 1, text
    assert session.reports == [f"{n}_on_error 不允許連線"
                               for n in ("kelmark", "brostel", "pelquin", "orvane", "tessaly")]


def test_contract_queries_before_login(session, broker):
    assert session.k.get_domestic_contracts("TXF", "F") == HestbondResponse(
        ok=False, error="尚未登入", data=None)
    assert session.k.get_foreign_contracts("CME", "ES", "F") == AbrobondResponse(
        ok=False, error="尚未登入或未有外期權限", data=None)
    assert broker.http.requests == [] and session.reports == []


@pytest.mark.parametrize("symbol, type_, error", [
    ("TX", "F", "請輸入正確商品代碼"),
    ("", "F", "請輸入正確商品代碼"),
    ("TX", "x", "請輸入正確商品代碼"),
    ("TXF", "f", "請輸入正確類別"),
    ("TXF", None, '請輸入正確類別: type must be "F" or "O" (str), not NoneType'),
])
def test_domestic_query_refusals(session, broker, symbol, type_, error):
    assert session.login(broker).ok
    session.reports.clear()
    result = session.k.get_domestic_contracts(symbol, type_)
    assert result == HestbondResponse(ok=False, error=error, data=None)
    assert broker.requests_to("/P08MF") == [] and broker.requests_to("/P08M") == []
    assert session.reports == []
    session.k.logout()
    assert session.logged(f"get_domestic_contracts -symbol {symbol}") == 1


def test_foreign_query_needs_a_foreign_entitlement(session, broker):
    broker.profile.update(auth_brostel=False, auth_orvane=False)
    assert session.login(broker).ok
    assert session.k.get_foreign_contracts("CME", "ES", "F").error == "尚未登入或未有外期權限"
    assert broker.requests_to("/glyphbond") == []


def test_failed_contract_reply(session, broker):
    assert session.login(broker).ok
    session.reports.clear()
    broker.failures["/P08MF"] = Reply.text("busy", 503)
    result = session.k.get_domestic_contracts("TXF", "F")
    assert result.ok is False and isinstance(result.error, str) and result.error
    assert result.data is None and session.reports == []
    session.k.logout()
    assert session.logged("get_domestic_contracts -Exception " + result.error) == 1


@pytest.mark.parametrize("body, error", [
    ('[{"prod_id": "TXF"}]', KeyError),
    ("[1]", TypeError),
    ("nope", ValueError),
    ("7", TypeError),
])
def test_bad_contract_rows(session, broker, body, error):
    assert session.login(broker).ok
    session.reports.clear()
    broker.failures["/P08MF"] = Reply.text(body)
    result = session.k.get_domestic_contracts("TXF", "F")
    assert result.ok is False and isinstance(result.error, error) and result.data is None
    assert session.reports == ["get_domestic_contracts -Exception " + str(result.error)]


@pytest.mark.parametrize("symbol", [b"TXF", 12345, ["T", "X", "F"]])
def test_domestic_symbol_that_is_not_text(session, broker, symbol):
    assert session.login(broker).ok
    session.reports.clear()
    result = session.k.get_domestic_contracts(symbol, "F")
    assert result.ok is False and isinstance(result.error, TypeError) and result.data is None
    assert session.reports == ["get_domestic_contracts -Exception " + str(result.error)]
    assert broker.requests_to("/P08MF") == []


def test_foreign_query_without_accounts(session, broker):
    broker.profile["accounts"] = []
    assert session.login(broker).ok
    session.reports.clear()
    result = session.k.get_foreign_contracts("CME", "ES", "F")
    assert result.ok is False and str(result.error) == ""
    assert session.reports == ["get_foreign_contracts -Exception "]
    assert broker.requests_to("/glyphbond") == []


def test_on_error_that_fails_reaches_the_caller(session, broker):
    assert session.login(broker).ok
    broker.failures["/P08MF"] = Reply.text("[1]")

    def fail(_text):
        raise RuntimeError("application")

    session.k.on_error = fail
    with pytest.raises(RuntimeError, match="application"):
        session.k.get_domestic_contracts("TXF", "F")
