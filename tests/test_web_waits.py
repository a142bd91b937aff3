"""A wait for the web API ends with what it waits for: a client's query ends when that client
closes, also in a logout, and the facade's contract query when the facade logs out, from another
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


@dataclass(frozen=True)
class WebQuery:
    name: str
    path: str                  # the web API's route of the request held
    call: Callable             # the query, of a logged-in facade
    ends: tuple                # what may end it: "close" (its client's) and "logout"
    refused: Callable          # the result it is refused with, as (ok, error, data)
    close: Callable = None     # the close of its client


QUERIES = (
    WebQuery("purnell.get_margin", "/WS_GetJson", lambda k: margin_of("purnell").call(k),
             ("close", "logout"), lambda r: (r.ok, r.error, r.data) == (False, Error.MSG011, None),
             lambda k: k.purnell.close),
    WebQuery("kelmark.query_reply", WEBAPI + "/DOrderReply",
             lambda k: k.kelmark.query_reply(ACTNO, 0, "", "", "", ""),
             ("close", "logout"), lambda r: (r.ok, r.error, r.data) == (False, Error.MSG011, None),
             lambda k: k.kelmark.close),
    WebQuery("get_domestic_contracts", WEBAPI + "/P08MF",
             lambda k: k.get_domestic_contracts("TXF", "F"), ("logout",),
             lambda r: (r.ok, r.error, r.data) == (False, "尚未登入", None)),
)
CASES = [pytest.param(q, end, how, id=f"{q.name}-{end}-{how}")
         for q in QUERIES for end in q.ends for how in ("thread", "signal")]


def hold(broker, path):
    """Holds each POST to `path` (at most HELD seconds); the event set once one arrived, and the
    one that lets them go."""
    arrived, release = threading.Event(), threading.Event()
    answer = broker.http.routes[path]

    def held(request):
        if request.method == "POST":
            arrived.set()
            release.wait(HELD)
        return answer(request)

    broker.http.route(path, held)
    return arrived, release


@pytest.mark.parametrize("q, end, how", CASES)
def test_a_web_query_ends_with_what_it_waits_for(session, broker, q, end, how):
    k = session.k
    assert session.login(broker).ok
    arrived, release = hold(broker, q.path)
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
    assert q.refused(r) and took < 2.0, (r, took)
