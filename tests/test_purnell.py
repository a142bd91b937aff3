"""Purnell's own ways, through login against the simulated broker: the margin made from the
first row, the currency and the open-position summary's filters in the request, failures of
the request itself, and exact account numbers. The behaviour it shares with Halbrook:
test_account_clients.py."""

import pytest

from korvex.core.error import Error

from account_helpers import ACTNO, messages, tags
from facade_helpers import broker, session, workdir  # noqa: F401


@pytest.fixture
def k(session, broker):
    assert session.login(broker).ok
    session.reports.clear()
    return session.k


def test_margin_is_made_from_the_first_row(k, broker):
    rows = broker.account.books[ACTNO]["107"]
    broker.account.rows["107"] = [rows[1], {"unusable": True}]
    result = k.purnell.get_margin(ACTNO, "USD")
    assert result.ok is True and vars(result.data) == rows[1]


@pytest.mark.parametrize("args, kwargs, sent, begin", [
    ((ACTNO,), {}, ("", "3", ""), "currency action3 sort"),
    ((ACTNO, "USD", "1", "D"), {}, ("USD", "1", "D"), "currencyUSD action1 sortD"),
    ((), {"sort": "D", "actno": ACTNO, "currency": "TWD"}, ("TWD", "3", "D"),
     "currencyTWD action3 sortD"),
])
def test_summary_filters(k, broker, session, args, kwargs, sent, begin):
    assert k.purnell.get_unliquidation(*args, **kwargs).ok
    currency, action, sort = sent
    body = tags(ACTNO, "F002000", "", "", currency, action, "", "", sort)
    assert broker.account.queries == [("102", body)]
    k.logout()
    assert messages(session, "purnell")[1] == f"get_unliquidation actno{ACTNO} {begin} begin"


def test_a_request_that_raises(k, broker, session):
    result = k.purnell.get_unliquidation(ACTNO, currency=5)
    assert result.ok is False and isinstance(result.error, TypeError)
    line = f"unliquidation -Exception {result.error}"
    assert session.reports == [f"purnell_on_error {line}"]
    assert broker.account.queries == []
    k.purnell.on_error = None  # the failure is still logged
    assert isinstance(k.purnell.get_unliquidation(ACTNO, currency=5).error, TypeError)
    assert len(session.reports) == 1
    k.logout()
    log = messages(session, "purnell")
    assert log[1] == f"get_unliquidation actno{ACTNO} currency5 action3 sort begin"
    assert log[2].startswith("unliquidation -send {'TAG0'") and log[3] == line
    assert log[4:] == log[1:4]


@pytest.mark.parametrize("actno, wrong", [
    (int(ACTNO), ": actno must be an account number (str), not int"),
    (f" {ACTNO}", ""), (f"{ACTNO} ", ""), (ACTNO + "0", "")])
def test_account_numbers_match_exactly(k, broker, actno, wrong):
    assert k.purnell.get_position(actno).error == Error.MSG005 + wrong
    assert broker.account.queries == []


@pytest.mark.parametrize("call", [
    lambda p: p.get_margin(ACTNO),
    lambda p: p.get_margin(ACTNO, "TWD", "x"),
    lambda p: p.get_position(ACTNO, group="x"),
    lambda p: p.get_unliquidation(),
])
def test_argument_errors_come_before_the_query(k, broker, session, call):
    with pytest.raises(TypeError):
        call(k.purnell)
    assert session.reports == [] and broker.account.queries == []
    k.logout()
    assert len(messages(session, "purnell")) == 1  # the connection test's line
