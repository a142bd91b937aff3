"""A client's wait for the web API ends with the client: its query, and the connection tests of
an account client's change of server, end when the client closes, also in a logout, from another
thread or from a signal handler, long before the request's own 30 s."""

import signal
import threading
import time
from dataclasses import dataclass
from typing import Callable

import pytest

from korvex.core.error import Error
from sim.broker import WEBAPI

from account_helpers import ACTNO, margin_of
from facade_helpers import broker, session, workdir  # noqa: F401
from helpers import WAIT

HELD = 8  # how long the web API holds a request: below its 30 s, above the test's bound


def refused_after_close(r):
    """A query's result, refused as a query after close."""
    return (r.ok, r.error, r.data) == (False, Error.MSG011, None)


@dataclass(frozen=True)
class WebQuery:
    name: str
    path: str                  # the web API's route of the request held
    call: Callable             # the query, of a logged-in facade
    close: Callable            # the close of its client
    method: str = "POST"       # the request held
    ended: Callable = refused_after_close   # whether the call's result is that of an ended one


QUERIES = (
    WebQuery("purnell.get_margin", "/WS_GetJson", lambda k: margin_of("purnell").call(k),
             lambda k: k.purnell.close),
    WebQuery("kelmark.query_reply", WEBAPI + "/DOrderReply",
             lambda k: k.kelmark.query_reply(ACTNO, 0, "", "", "", ""),
             lambda k: k.kelmark.close),
    # Its connection tests are GET requests to the account service: the reply of the one cut.
    WebQuery("purnell.set_sever_by_name", "/WS_GetJson",
             lambda k: k.purnell.set_sever_by_name("main"), lambda k: k.purnell.close, "GET",
             lambda r: (r.ok, r.data) == (False, None)),
)
CASES = [pytest.param(q, end, how, id=f"{q.name}-{end}-{how}")
         for q in QUERIES for end in ("close", "logout") for how in ("thread", "signal")]


def hold(broker, path, method):
    """Holds each request of `method` to `path` (at most HELD seconds); the event set once one
    arrived, and the one that lets them go."""
    arrived, release = threading.Event(), threading.Event()
    answer = broker.http.routes[path]

    def held(request):
        if request.method == method:
            arrived.set()
            release.wait(HELD)
        return answer(request)

    broker.http.route(path, held)
    return arrived, release


@pytest.mark.parametrize("q, end, how", CASES)
def test_a_web_query_ends_with_what_it_waits_for(session, broker, q, end, how):
    k = session.k
    assert session.login(broker).ok
    arrived, release = hold(broker, q.path, q.method)
    ending = q.close(k) if end == "close" else k.logout
    previous = None
    if how == "signal":
        previous = signal.signal(signal.SIGUSR1, lambda *_: ending())
        main = threading.main_thread().ident
        fire = lambda: signal.pthread_kill(main, signal.SIGUSR1)  # noqa: E731
    else:
        fire = ending

    def end_it():
        assert arrived.wait(WAIT)
        fire()

    ender = threading.Thread(target=end_it)
    ender.start()
    try:
        begun = time.monotonic()
        r = q.call(k)
        took = time.monotonic() - begun
    finally:
        release.set()
        ender.join(WAIT)
        if previous is not None:
            signal.signal(signal.SIGUSR1, previous)
    assert q.ended(r) and took < 2.0, (r, took)
