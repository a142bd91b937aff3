"""A process forked from a korvex application (multiprocessing's fork start method, the default on
Linux before Python 3.14): whatever the parent's threads are doing in korvex at the fork, a worker
logs in with a Korvex of its own (or one the parent made and never logged in), queries, orders
and logs out; every call on what the parent logged in (facade, clients, logger, session) raises
at once, and the parent's session goes on unharmed. Every worker is bounded: one that has not
ended in time is killed, and the test fails."""

import multiprocessing
import os
import threading

import pytest

from facade_helpers import hold_first
from helpers import WAIT, Recorder
from scenario_helpers import run_scenario

pytestmark = pytest.mark.filterwarnings(
    "ignore:This process .* is multi-threaded:DeprecationWarning")

ORDER = dict(actno="1234567", productid="TXFA7", bs="B", ordertype="L", price=100, orderqty=1,
             ordercondition="R", opencloseflag="0")
WORKER_LIMIT = 30.0  # seconds a worker may take; a sound one takes a fraction of one
PARENTS = "belongs to the parent process"
FORK = multiprocessing.get_context("fork")


def order():
    from korvex.trade.mondrel import DOrderObject

    return DOrderObject(**ORDER)


def logged_in(sim, k=None):
    """`k` (a new Korvex when none) logged in to `sim`, its quote and order channels up, the
    order reports it receives recorded."""
    from korvex.korvex import Korvex

    k = k or Korvex()
    k.pelquin.on_connected, k.kelmark.on_connected = Recorder(), Recorder()
    k.kelmark.on_reply = Recorder()
    assert k.login(sim.url, sim.userid, sim.password, "", "").ok
    k.pelquin.on_connected.wait()
    k.kelmark.on_connected.wait()
    return k


def answered(k):
    """Whether `k`'s next quote query and order are answered: the query with a record, the
    order with its report."""
    reports = len(k.kelmark.on_reply.calls)
    query = k.pelquin.query_tick_data_trade("TXFA7")
    sent = k.kelmark.order(order())
    return query.ok and query.data is not None and sent.issend and \
        len(k.kelmark.on_reply.wait(reports + 1)) > reports


# ---- what a worker does ------------------------------------------------------------------


def own_session(sim, k, results):
    """A worker's own session: `k` is a Korvex the parent made and never logged in, or none."""
    k = logged_in(sim, k)
    try:
        results.send(("answered", answered(k)))
    finally:
        k.logout()
    results.send(("logged out", k.login_status_flag is False))


# Calls on what the parent logged in, each of which must raise at once in a worker.
INHERITED_CALLS = {
    "a quote query": lambda k: k.pelquin.query_tick_data_trade("TXFA7"),
    "a subscription": lambda k: k.pelquin.subscribe_trade_bid_offer("TXFA7"),
    "an order": lambda k: k.kelmark.order(order()),
    "an account query": lambda k: k.purnell.get_margin("1234567", "TWD"),
    "a web query": lambda k: k.get_domestic_contracts("TXF", "F"),
    "a login": lambda k: k.login("http://127.0.0.1:9", "u", "p", "", ""),
    "a client's start": lambda k: k.kelmark.start(),
    "a client's close": lambda k: k.pelquin.close(),
    "the facade's logout": lambda k: k.logout(),
    "a log entry": lambda k: k.logger.log("from the worker"),
    "the logger's close": lambda k: k.logger.close(),
    "the session's close": lambda k: k.pelquin._linkwell.close(),
    "the session's socket": lambda k: k.kelmark._linkwell.socket.sendall(b"x"),
}


def inherited_calls(k, results):
    for name, call in INHERITED_CALLS.items():
        try:
            call(k)
            results.send((name, "returned"))
        except Exception as e:  # noqa: BLE001 - what it raised is the answer
            results.send((name, (type(e).__name__, str(e))))


def run_workers(workers):
    """Starts every (target, args) at once, each with a pipe for what it sends as its last
    argument; waits for all, each at most WORKER_LIMIT; what each sent, as a dict."""
    started = []
    for target, args in workers:
        ours, theirs = FORK.Pipe(duplex=False)
        process = FORK.Process(target=target, args=(*args, theirs))
        process.start()
        theirs.close()
        started.append((process, ours))
    sent = []
    for process, ours in started:
        process.join(WORKER_LIMIT)
        hung = process.is_alive()
        if hung:
            process.kill()
            process.join()
        got = {}
        while ours.poll():
            try:
                key, value = ours.recv()
            except EOFError:
                break
            got[key] = value
        assert not hung, f"a worker did not end within {WORKER_LIMIT} s: {got}"
        assert process.exitcode == 0, (process.exitcode, got)
        sent.append(got)
    return sent


# ---- what the parent's threads do at the fork --------------------------------------------


class Busy:
    """`work` run again and again on `threads` threads until stopped; started once each thread
    has finished one run, so that the forks come while they work."""

    def __init__(self, work, threads=2):
        self.work, self.stopping, self.failed = work, threading.Event(), []
        self.ran = threading.Semaphore(0)
        self.threads = [threading.Thread(target=self._run) for _ in range(threads)]

    def _run(self):
        first = True
        while not self.stopping.is_set():
            try:
                self.work()
            except Exception as e:  # noqa: BLE001 - reported by stop()
                self.failed.append(e)
                return
            finally:
                if first:
                    self.ran.release()
                    first = False

    def __enter__(self):
        for t in self.threads:
            t.start()
        for _ in self.threads:
            assert self.ran.acquire(timeout=WAIT)
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for t in self.threads:
            t.join(WAIT)
        assert not any(t.is_alive() for t in self.threads)
        assert self.failed == []


def nothing(parent):
    return Busy(lambda: None, threads=0)


def orders(parent):
    return Busy(lambda: parent.k.kelmark.order(order()))


def quote_queries(parent):
    return Busy(lambda: parent.k.pelquin.query_tick_data_trade("TXFA7"))


def subscriptions(parent):
    def work():
        parent.k.pelquin.subscribe_trade_bid_offer("TXFA7")
        parent.k.pelquin.unsubscribe_trade_bid_offer("TXFA7")
    return Busy(work)


def account_and_web_queries(parent):
    def work():
        parent.k.purnell.get_margin("1234567", "TWD")
        parent.k.get_domestic_contracts("TXF", "F")
    return Busy(work)


class HeldLogin:
    """Another facade's login, held at the web API while its clients start, until the forks
    are done."""

    def __init__(self, parent):
        from korvex.korvex import Korvex

        self.sim, self.k = parent.sim, Korvex()
        self.release = threading.Event()
        self.thread = threading.Thread(
            target=lambda: self.k.login(self.sim.url, self.sim.userid, self.sim.password, "", ""))

    def __enter__(self):
        arrived = hold_first(self.sim.broker, "/WS_GetJson", self.release)
        self.thread.start()
        assert arrived.wait(WAIT)
        return self

    def __exit__(self, *exc):
        self.release.set()
        self.thread.join(WAIT)
        assert not self.thread.is_alive()
        self.k.logout()


def logins_and_logouts(parent):
    from korvex.korvex import Korvex

    other = Korvex()

    def work():
        other.login(parent.sim.url, parent.sim.userid, parent.sim.password, "", "")
        other.logout()
    return Busy(work, threads=1)


PARENT_THREADS = {
    "nothing": nothing,
    "orders": orders,
    "quote queries": quote_queries,
    "subscriptions": subscriptions,
    "account and web queries": account_and_web_queries,
    "a login": HeldLogin,
    "logins and logouts": logins_and_logouts,
}


@pytest.fixture(scope="module")
def parent(tmp_path_factory):
    """The parent application: a session logged in to the whole simulated broker with ticks
    flowing, its connection losses recorded, and a Korvex it made and never logged in."""
    from korvex.korvex import Korvex
    from sim.whole import WholeBroker

    was = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("fork"))
    try:
        with WholeBroker(tick_rate=20) as sim:
            k = logged_in(sim)
            lost = Recorder()
            for name in ("pelquin", "kelmark"):
                getattr(k, name).on_disonnected = lost
            try:
                yield type("Parent", (), dict(sim=sim, k=k, lost=lost, never=Korvex()))
            finally:
                k.logout()
    finally:
        os.chdir(was)


@pytest.mark.parametrize("doing", list(PARENT_THREADS))
def test_a_worker_works_with_its_own_session_and_refuses_the_parents(parent, doing):
    with PARENT_THREADS[doing](parent):
        own, never, inherited = run_workers([(own_session, (parent.sim, None)),
                                             (own_session, (parent.sim, parent.never)),
                                             (inherited_calls, (parent.k,))])
    for worker in (own, never):
        assert worker == {"answered": True, "logged out": True}
    assert inherited.keys() == INHERITED_CALLS.keys()
    for name, (kind, text) in inherited.items():
        assert kind == "RuntimeError" and PARENTS in text and "make a new Korvex" in text, name
    # The worker's calls touched nothing of the parent's: its session is as it was.
    assert parent.lost.calls == []
    assert parent.k.login_status_flag is True and parent.k.pelquin._linkwell.connected
    assert answered(parent.k)


def test_a_child_that_drops_the_parents_session_ends_as_usual(tmp_path):
    """A child (os.fork) that lets go of everything the parent logged in, while the parent's
    threads query and their receive threads deliver ticks, and then ends as an application
    does (the interpreter finalized, its exit handlers run), ends at once, and with status 0."""
    script = """
        import gc, os, sys, threading, time, warnings
        warnings.simplefilter("ignore", DeprecationWarning)
        from korvex.korvex import Korvex
        from sim.whole import WholeBroker

        sim = WholeBroker(tick_rate=50).start()
        k = Korvex()
        up, lost = threading.Event(), []
        k.pelquin.on_connected = up.set
        assert k.login(sim.url, sim.userid, sim.password, "", "").ok and up.wait(5)
        k.pelquin.on_disonnected = lambda: lost.append(1)
        k.pelquin.subscribe_trade_bid_offer("TXFA7")
        stop, ran = threading.Event(), threading.Semaphore(0)

        def busy():
            while not stop.is_set():
                k.pelquin.query_tick_data_trade("TXFA7")
                ran.release()

        threads = [threading.Thread(target=busy) for _ in range(2)]
        for t in threads:
            t.start()
        assert ran.acquire(timeout=5) and ran.acquire(timeout=5)
        try:
            pid = os.fork()
            if pid == 0:
                del k
                gc.collect()
                sys.exit(0)
            ended, deadline = (0, 0), time.monotonic() + 10
            while ended == (0, 0) and time.monotonic() < deadline:
                time.sleep(0.01)
                ended = os.waitpid(pid, os.WNOHANG)
            if ended == (0, 0):
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            status = ended[1]
            print("child", "hung" if ended == (0, 0) else
                  os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status))
        finally:
            stop.set()
            for t in threads:
                t.join()
        print("query", k.pelquin.query_tick_data_trade("TXFA7").ok)
        print("lost", len(lost))
        k.logout()
        sim.stop()
    """
    seen = run_scenario(script, cwd=tmp_path)
    assert (seen["child"], seen["query"], seen["lost"]) == ("0", "True", "0")


def test_a_child_forked_while_the_main_thread_waits_in_korvex_takes_ctrl_c(tmp_path):
    """The main thread waits for a quote query's answer (Ctrl-C held back until its wait's
    slice ends) when another thread forks: in the child, where that thread is the main one,
    SIGINT raises KeyboardInterrupt as usual, and Ctrl-C ends a query of the child's own that
    waits for another's turn."""
    script = """
        import os, select, signal, threading, time, warnings
        # Ctrl-C as at a terminal, also when started with SIGINT ignored (a background job).
        signal.signal(signal.SIGINT, signal.default_int_handler)
        warnings.simplefilter("ignore", DeprecationWarning)
        from korvex.korvex import Korvex
        from sim.quote import HEAD_QUERY
        from sim.whole import WholeBroker

        sim = WholeBroker(tick_rate=0).start()
        k = Korvex()
        up = threading.Event()
        k.pelquin.on_connected = up.set
        assert k.login(sim.url, sim.userid, sim.password, "", "").ok and up.wait(5)
        server = sim.servers["pelquin"]
        server.query_answer = None  # no answer: the query waits until the logout
        k.pelquin.timeoutinterval = 10
        status = []

        def fork_once_asked():
            asked = len(server.wait_for(lambda: server.requests(HEAD_QUERY), timeout=20))
            seen_r, seen_w = os.pipe()  # the parent's server saw the child's first query
            waiting_r, waiting_w = os.pipe()  # the child's main thread makes its query
            pid = os.fork()
            if pid == 0:
                try:
                    signal.raise_signal(signal.SIGINT)
                    time.sleep(3)
                    os._exit(1)
                except KeyboardInterrupt:
                    pass
                own = Korvex()
                own_up = threading.Event()
                own.pelquin.on_connected = own_up.set
                if not (own.login(sim.url, sim.userid, sim.password, "", "").ok and
                        own_up.wait(15)):
                    os._exit(2)
                own.pelquin.timeoutinterval = 60
                # A thread's query holds the turn of its kind while it waits for its answer; the
                # main thread's waits for that turn until the parent sends SIGINT.
                threading.Thread(target=lambda: own.pelquin.query_tick_data_trade("TXFA7"),
                                 daemon=True).start()
                if not select.select([seen_r], [], [], 10)[0]:
                    os._exit(4)
                try:
                    os.write(waiting_w, b"x")
                    own.pelquin.query_tick_data_trade("TXFA7")
                    os._exit(3)
                except KeyboardInterrupt:
                    os._exit(0)
            # The child's first query is the next one the server sees.
            server.wait_for(lambda: len(server.requests(HEAD_QUERY)) > asked, timeout=10)
            os.write(seen_w, b"x")
            if select.select([waiting_r], [], [], 10)[0]:
                time.sleep(0.2)  # most often in the wait by now; one that comes sooner holds too
                os.kill(pid, signal.SIGINT)
            deadline = time.monotonic() + 15
            while not status and time.monotonic() < deadline:
                ended, code = os.waitpid(pid, os.WNOHANG)
                if ended:
                    status.append(code)
                time.sleep(0.01)
            if not status:
                os.kill(pid, signal.SIGKILL)
                status.append(os.waitpid(pid, 0)[1])
            forked.set()
            k.logout()  # ends the query

        forked = threading.Event()
        forking = threading.Thread(target=fork_once_asked)
        forking.start()
        # Asked again if refused at once (a connection a loaded machine's watchdog dropped).
        while not forked.is_set():
            k.pelquin.query_tick_data_trade("TXFA7")
        forking.join()
        print("child", os.WEXITSTATUS(status[0]) if os.WIFEXITED(status[0]) else
              -os.WTERMSIG(status[0]))
        sim.stop()
    """
    assert run_scenario(script, cwd=tmp_path)["child"] == "0"
