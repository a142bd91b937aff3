"""What both trading clients do alike, each behaviour once, run over the table of the two
clients (trading_clients.py): a failure names the client."""

import sys
import threading

import pytest

from korvex.core.error import Error
from sim.broker import server_row
from sim.order_server import OrderServer

import trade_helpers as shared
from facade_helpers import workdir  # noqa: F401
from helpers import WAIT
from trade_helpers import OWN
from trading_clients import CLIENTS, REFUSED, trading_fixtures

REPORT_PATHS = ("/DOrderReply", "/DMatchReply", "/FOrderReply", "/FMatchReply")

client, server, broker, trader = trading_fixtures(*CLIENTS)


def test_new_client_refuses_everything_before_start(client, workdir):  # noqa: F811
    shared.check_refusals_before_start(client.cls(), workdir, client.trader.order_of(),
                                       client.replace(), client.protocol, client.refused_query)


# ---- set-up and shutdown -------------------------------------------------------------------

def test_acknowledgement_stores_prefix_and_subscribes_each_account(trader, server):
    shared.check_acknowledgement(trader, server)


def test_reconnect_acknowledges_again_with_the_new_prefix(client, trader, server):
    shared.check_reconnect_with_new_prefix(trader, server, client.relay)


def test_entitled_client_without_address_does_not_connect(client, trader, broker, server):
    shared.check_no_address(trader, broker, server, client.relay)


def test_book_and_counter_outlive_logout(client, trader, server):
    shared.check_book_outlives_logout(trader, server, client.replace, client.after_logout)


# ---- servers -------------------------------------------------------------------------------

def test_server_choice(client, trader, server, broker):
    with OrderServer(prefix="55555AAAAA") as backup:
        broker.profile[f"{client}_server_list"].append(server_row("backup", "127.0.0.1",
                                                                  backup.port))
        trader.online()
        c = trader.client
        assert c.get_server_list() is getattr(c._usersettings, f"{client}_server_list")
        assert set(c.get_server_list()) == {"main", "backup"}
        # an absent name, and one that differs from a listed name in case only
        shared.check_server_switch(trader, server, backup, client.relay, ("nowhere", "Backup"))


def test_client_without_entitlement(client, trader, broker, server):
    broker.profile[f"auth_{client}"] = False
    trader.login()
    c = trader.client
    assert c._linkwell is not None and c._limmiter is not None and c.httpclient is not None
    assert c.get_current_server() == REFUSED and c.get_server_list() == REFUSED
    assert c.set_sever_by_name("main") is None
    assert c.order(trader.order_of()).errorcode == "MSG011"
    assert c.query_match(OWN, 1, "", "", "", "").error == Error.MSG011
    assert trader.reports[-5:] == [client.relay + text for text in (
        Error.MSG011, Error.MSG011, "不允許連線", client.order_report + Error.MSG011,
        "query_match - Exception " + Error.MSG011)]
    c.on_error = None
    client.quiet_server_calls(c, server)
    assert server.connects == [] and not any(broker.requests_to(p) for p in REPORT_PATHS)


# ---- new orders ----------------------------------------------------------------------------

# Each client's own cases: parametrizing `client` here sets the row the fixtures use.
@pytest.mark.parametrize("client, daytrade, flag, sent", [
    pytest.param(row, *case, id=f"{row}-{case}")
    for row in CLIENTS for case in row.day_trades])
def test_day_trade_flag(client, trader, daytrade, flag, sent):
    shared.check_day_trade_flag(trader, daytrade, flag, sent)


def test_order_refused_while_disconnected(trader, server):
    shared.check_refused_while_disconnected(trader, server)


def test_sequence_number_that_does_not_fit_is_refused(trader, server):
    shared.check_sequence_that_does_not_fit(trader, server)


def test_orders_from_several_threads_leave_in_number_order(trader, server):
    shared.check_orders_leave_in_number_order(trader, server)


def test_quantity_that_is_not_a_whole_number_is_refused(client, trader):
    shared.check_quantity_not_whole(trader, client.replace)


def test_price_or_quantity_that_is_not_a_number_is_refused(client, trader):
    shared.check_values_not_numbers(trader, client.replace, more=client.not_numbers)


def test_failed_write_leaves_the_request_booked(client, trader):
    shared.check_failed_write(trader, client.replace, client.statuses, client.failed_cancel,
                              list(client.failed_reports))


class CallingBack:
    """A stand-in for a client's protocol object whose order_send first makes another order on
    the same client, as an application's replacement might."""

    def __init__(self, real, again):
        self._real, self._again, self.inner = real, again, []

    def __getattr__(self, name):
        return getattr(self._real, name)

    def order_send(self, request):
        self.inner.append(self._again())
        return self._real.order_send(request)


def test_a_request_made_while_its_own_thread_writes_another_is_refused(trader):
    trader.online()
    c = trader.client
    real = c._replylogic
    stand_in = c._replylogic = CallingBack(real, lambda: c.order(trader.order_of(note="inner")))
    results = []
    outer = threading.Thread(target=lambda: results.append(c.order(trader.order_of())),
                             daemon=True)
    try:
        outer.start()
        outer.join(WAIT)    # the thread must not wait for the lock it holds
    finally:
        c._replylogic = real
    assert results and results[0].issend
    [inner] = stand_in.inner
    assert (inner.issend, inner.errorcode, inner.seq) == (False, "MSG016", "")
    assert "same thread" in inner.errormsg
    assert c.order(trader.order_of()).issend   # the lock was let go
    assert [r.seq for r in trader.server.wait_requests(2)] == [results[0].seq, "123450005"]


def test_interpreter_code_of_an_order_runs_before_its_write_begins(trader):
    """No interpreter code runs while a thread writes an order (the interpreter could hand its
    lock to another thread there, which would then wait for the write): an order made from each
    piece of interpreter code that an order runs is written, never refused as one made while the
    same thread writes another."""
    trader.online()
    c = trader.client
    inner = []

    def each_call(frame, event, arg):
        if event == "call":
            sys.setprofile(None)
            try:
                inner.append(c.order(trader.order_of(note="inner")))
            finally:
                sys.setprofile(each_call)

    sys.setprofile(each_call)
    try:
        outer = c.order(trader.order_of())
    finally:
        sys.setprofile(None)
    assert outer.issend and inner
    assert [(r.issend, r.errormsg) for r in inner] == [(True, "")] * len(inner)
    assert len(trader.server.wait_requests(len(inner) + 1)) == len(inner) + 1


@pytest.mark.parametrize("n", [20, 500])
def test_orders_placed_just_before_logout_all_reach_the_broker(trader, server, n):
    """The broker's reports of the first orders are still unread when logout closes: the close
    must not reset the connection, which would lose the orders the broker had not yet read."""
    trader.online()
    c = trader.client
    results = [c.order(trader.order_of(price=20000 + i)) for i in range(n)]
    assert all(r.issend for r in results)
    trader.k.logout()
    got = server.wait_requests(n, timeout=WAIT * 2)
    assert [r.fields["price"] for r in got] == [str(20000 + i) for i in range(n)]


# ---- amendments and reports ----------------------------------------------------------------

def test_amendment_refusals(client, trader):
    shared.check_amendment_refusals(trader, client.replace, client.statuses.ORDERED_CODE,
                                    client.relay, more=list(client.amendment_refusals))


def test_amendments_after_a_fill_with_the_server_reports(client, trader, server):
    shared.check_amendments_after_a_fill(trader, server, client.fill_frame, client.replace,
                                         **client.fill_fields)


def test_fills_scripted_without_type_or_id(client, trader, server):
    shared.check_fills_scripted_without_type_or_id(trader, server, client.fill_frame,
                                                   **client.fill_fields)


# ---- report queries ------------------------------------------------------------------------

def test_query_budget_is_shared_with_orders(client, trader, broker):
    shared.check_budget_shared_with_orders(trader, broker, client.reply_path)
