"""Requests made on other threads while logout() closes the clients: each completes, or is
refused the way a call after close is; none raises. One test per client family, each over many
logouts, since a race shows only in some of them."""

import os
import threading
import time

import pytest

from korvex.core.error import Error
from korvex.korvex import Korvex
from korvex.trade.mondrel import DOrderObject
from sim.broker import PASSWORD, USERID, Broker
from sim.order_server import OrderServer
from sim.quote import QuoteServer

from facade_helpers import hold_first, workdir  # noqa: F401
from helpers import WAIT
from trade_helpers import OWN

TRIALS = 30
THREADS = 4
AFTER = 3  # calls each thread makes once logout has returned


def race_logout(k, call, threads=THREADS):
    """Starts `threads` threads that run `call(k, i)` in a loop (i: the thread's call count),
    logs out once each has returned from a call, and stops each thread AFTER calls after
    logout returned. Returns the results and the exceptions that escaped a call.

    Each thread lets the interpreter lock go between its calls: threads that only spin keep
    logout waiting out the interpreter's switch interval at every step that takes the lock
    back, which stretches it a hundredfold and adds nothing but more refusals of one kind."""
    results, escaped = [], []
    lock = threading.Lock()
    started = threading.Barrier(threads + 1)
    logged_out = threading.Event()

    def run():
        i, after = 0, 0
        while after < AFTER:
            done = logged_out.is_set()
            try:
                r = call(k, i)
                with lock:
                    results.append(r)
            except Exception as e:  # noqa: BLE001 -- what the test looks for
                with lock:
                    escaped.append(e)
            i += 1
            time.sleep(0)  # lets the lock go
            if i == 1:
                started.wait(WAIT)
            after += done

    running = [threading.Thread(target=run) for _ in range(threads)]
    for t in running:
        t.start()
    started.wait(WAIT)
    k.logout()
    logged_out.set()
    for t in running:
        t.join(WAIT)
    assert not any(t.is_alive() for t in running)
    return results, escaped


def trials(broker, ready, call, check):
    """TRIALS logins on `broker`, each waiting for `ready(k, trial)` (the client's log-in on its
    server) and then racing `call` against logout; every result must pass `check`, and no call
    may raise."""
    for trial in range(TRIALS):
        k = Korvex()
        try:
            assert k.login(broker.url, USERID, PASSWORD, "", "").ok
            ready(k, trial)
            results, escaped = race_logout(k, call)
        finally:
            k.logout()
        assert escaped == [], f"trial {trial}: {escaped[:3]}"
        bad = [r for r in results if not check(r)]
        assert bad == [], f"trial {trial}: {bad[:3]}"


def test_orders_racing_logout(workdir):  # noqa: F811
    def order(k, i):
        if i % 4 == 3:
            return k.kelmark.query_reply(OWN, 10, "", "", "", "")
        return k.kelmark.order(DOrderObject(actno=OWN, productid="TXFA7", bs="B", ordertype="L",
                                            price=20000, orderqty=1, ordercondition="R",
                                            opencloseflag="0", note=str(i)))

    def ready(k, trial):  # every account subscribed on this trial's connection
        server.wait_subscriptions(len(broker.profile["accounts"]) * (trial + 1))

    def sent_or_refused(r):
        if not hasattr(r, "issend"):  # a report query
            return r.ok or r.error == Error.MSG011
        if r.issend:
            return r.errorcode == ""
        return (r.errorcode, r.errormsg) in {("MSG011", Error.MSG011), ("MSG014", Error.MSG014)}

    with OrderServer() as server, Broker(ports={"kelmark": server.port}) as broker:
        trials(broker, ready, order, sent_or_refused)


def test_quote_requests_racing_logout(workdir):  # noqa: F811
    def request(k, i):
        p = k.pelquin
        if i % 3 == 0:
            return p.query_tick_data_trade("TXFA4")
        return (p.subscribe_trade_bid_offer if i % 3 == 1 else p.unsubscribe_trade_bid_offer)(
            "TXFA4")

    def ready(k, trial):
        k.pelquin.timeoutinterval = WAIT  # a query waiting for its answer ends at close
        server.wait_for(lambda: server.connects > trial)

    refusals = {Error.MSG011, Error.MSG014}

    def answered_or_refused(r):
        if isinstance(r, tuple):  # a subscription: (True, "") or a refusal
            return r == (True, "") or (r[0] is False and r[1] in refusals)
        return r.ok or r.error in refusals

    with QuoteServer() as server, Broker(ports={"pelquin": server.port}) as broker:
        server.answer("20", "TXFA4", [("21", ["TXFA4", "090001", "17000.5", "2", "120"]),
                                      ("21", None)])
        trials(broker, ready, request, answered_or_refused)


def test_account_queries_racing_logout(workdir):  # noqa: F811
    def query(k, i):
        return (k.purnell.get_position if i % 2 else k.halbrook.get_margin)(OWN)

    def answered_or_refused(r):
        return r.ok or r.error == Error.MSG011

    with Broker() as broker:
        trials(broker, lambda k, trial: None, query, answered_or_refused)


@pytest.mark.parametrize("path, query", [
    ("/P08MF", lambda k: k.get_domestic_contracts("TXF", "F")),
    ("/glyphbond", lambda k: k.get_foreign_contracts("CME", "ES", "F")),
])
def test_a_contract_query_whose_request_a_whole_logout_overtook(workdir, path, query):  # noqa: F811
    """The query's web request is held while another thread logs out and that logout returns:
    the query then gives its result, logged through the logger it began with."""
    with Broker() as broker:
        k = Korvex()
        release = threading.Event()
        arrived = hold_first(broker, "/Tavor_webapi" + path, release)
        assert k.login(broker.url, USERID, PASSWORD, "", "").ok
        result = []
        asking = threading.Thread(target=lambda: result.append(query(k)))
        asking.start()
        try:
            assert arrived.wait(WAIT)
            k.logout()
        finally:
            release.set()
            asking.join(WAIT)
        assert len(result) == 1 and result[0].ok and len(result[0].data) > 0, result


# How long the facade's queries race logins and logouts: 12 s when asked for (the reliability
# runs), shorter by default.
RACE_SECONDS = float(os.environ.get("KORVEX_RACE_SECONDS", "3"))
NOT_IN = {"尚未登入", "尚未登入或未有外期權限"}


def test_facade_queries_racing_logins_and_logouts(workdir):  # noqa: F811
    """One thread logs in, another logs out every 0.15 s, two more call the facade's catalogue,
    contract and account queries: every call gives its result or its refusal, none raises."""
    k = Korvex()
    stop = time.monotonic() + RACE_SECONDS
    escaped, bad = [], []
    calls = [
        (lambda: k.get_domestic_contracts("TXF", "F"), lambda r: r.ok or r.error in NOT_IN),
        (lambda: k.get_foreign_contracts("CME", "ES", "F"), lambda r: r.ok or r.error in NOT_IN),
        (k.get_domestic_products, lambda r: r is None or isinstance(r, dict)),
        (k.get_foreign_products, lambda r: r is None or isinstance(r, dict)),
        (k.get_exchanges, lambda r: r is None or isinstance(r, dict)),
        (k.get_accounts, lambda r: r is None or r == ["1234567", "7654321"]),
    ]

    def loop(step):
        while time.monotonic() < stop:
            try:
                step()
            except Exception as e:  # noqa: BLE001 -- what the test looks for
                escaped.append(e)

    def call(rows):
        def step():
            for make, sound in rows:
                r = make()
                if not sound(r):
                    bad.append(r)
        return step

    def log_out():
        time.sleep(0.15)
        k.logout()

    with Broker() as broker:
        steps = [lambda: k.login(broker.url, USERID, PASSWORD, "", ""), log_out,
                 call(calls[:1]), call(calls[1:])]
        threads = [threading.Thread(target=loop, args=(s,)) for s in steps]
        for t in threads:
            t.start()
        for t in threads:
            t.join(RACE_SECONDS + 30)
        k.logout()
    assert not any(t.is_alive() for t in threads)
    assert escaped == [], escaped[:3]
    assert bad == [], bad[:3]
