"""Requests made on other threads while logout() closes the clients: each completes, or is
refused the way a call after close is; none raises. One test per client family, each over many
logouts, since a race shows only in some of them."""

import os
import threading
import time

import pytest

from korvex.core.error import Error
from korvex.korvex import Korvex
from korvex.product.abrodex import Abrodexs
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


def hold_web(path):
    """Holds the query's first request to `path` on the broker until `release` is set."""
    return lambda broker, k, release: hold_first(broker, "/Tavor_webapi" + path, release)


def hold_settings_truth(broker, k, release):
    """Holds the query on the thread named "asking" where it tests the truth of the settings it
    took (get_accounts makes no web request: that is where it runs code of the application's)."""
    arrived, settings = threading.Event(), k._usersettings

    class Held(type(settings)):
        def __bool__(self):
            if threading.current_thread().name == "asking" and not arrived.is_set():
                arrived.set()
                release.wait(WAIT)
            return True

    settings.__class__ = Held
    return arrived


def catalogues_downloaded_again(result, broker):
    """The second download of each catalogue (the login made the first) went out, the account
    query with the ids of the session's first account."""
    glyphora = broker.requests_to("/glyphora")
    return (result is None and len(glyphora) == 2 and len(broker.requests_to("/exchange")) == 2
            and glyphora[1].target.endswith("/glyphora?brokerid=F002000&actno=1234567")
            and list(Abrodexs.Abrodexs) == ["CME|ES", "CME|NQ", "SGX|CN"])


@pytest.mark.parametrize("hold, query, own", [
    (hold_web("/P08MF"), lambda k: k.get_domestic_contracts("TXF", "F"),
     lambda r, broker: r.ok and [c.month for c in r.data] == ["202701", "202702"]),
    (hold_web("/glyphbond"), lambda k: k.get_foreign_contracts("CME", "ES", "F"),
     lambda r, broker: r.ok and [c.monthyear for c in r.data] == ["202703", "202706"]),
    (hold_web("/Q47"), lambda k: k._ini_products(), catalogues_downloaded_again),
    (hold_settings_truth, lambda k: k.get_accounts(),
     lambda r, broker: r == ["1234567", "7654321"]),
], ids=["domestic contracts", "foreign contracts", "catalogues", "accounts"])
def test_a_query_that_a_whole_logout_overtook(workdir, hold, query, own):  # noqa: F811
    """The query is held while another thread logs out and that logout returns: the query then
    gives its own result, from the session it began with, and tells on_error nothing."""
    with Broker() as broker:
        k = Korvex()
        reports = []
        k.on_error = reports.append
        assert k.login(broker.url, USERID, PASSWORD, "", "").ok
        release = threading.Event()
        arrived = hold(broker, k, release)
        result = []

        def ask():
            try:
                result.append(query(k))
            except Exception as e:  # noqa: BLE001 -- what the test looks for
                result.append(e)

        asking = threading.Thread(target=ask, name="asking")
        asking.start()
        try:
            assert arrived.wait(WAIT)
            k.logout()
            told = list(reports)
        finally:
            release.set()
            asking.join(WAIT)
        assert len(result) == 1 and not isinstance(result[0], Exception), result
        assert own(result[0], broker), result
        assert reports == told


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
