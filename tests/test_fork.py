"""A process forked from a korvex application (multiprocessing's fork start method, the default on
Linux before Python 3.14): whatever the parent's threads are doing in korvex at the fork, a worker
logs in with a Korvex of its own (or one the parent made and never logged in), queries, orders
and logs out; every call on what the parent logged in (facade, clients, logger, session) raises
at once, and the parent's session goes on unharmed. Every worker is bounded: one that has not
ended in time is killed, and the test fails."""

import itertools
import multiprocessing
import os
import textwrap
import threading
import time

import pytest

from facade_helpers import hold_first
from helpers import WAIT, Recorder, forks_beside_threads
from scenario_helpers import run_scenario

pytestmark = [pytest.mark.filterwarnings(
    "ignore:This process .* is multi-threaded:DeprecationWarning"), forks_beside_threads]

ORDER = dict(actno="1234567", productid="TXFA7", bs="B", ordertype="L", price=100, orderqty=1,
             ordercondition="R", opencloseflag="0")
WORKER_LIMIT = 30.0  # seconds a worker may take; a sound one takes a fraction of one
PARENTS = "belongs to the parent process"
FORK = multiprocessing.get_context("fork")


# What a scenario's parent uses to wait for a child it forked: its exit status (minus the signal
# that ended it), or "hung" once it has taken `limit` seconds (it is then killed).
STATUS_OF = """
import os as _os, time as _time


def status_of(pid, limit=10):
    deadline = _time.monotonic() + limit
    while _time.monotonic() < deadline:
        ended, status = _os.waitpid(pid, _os.WNOHANG)
        if ended:
            return _os.WEXITSTATUS(status) if _os.WIFEXITED(status) else -_os.WTERMSIG(status)
        _time.sleep(0.01)
    _os.kill(pid, 9)
    _os.waitpid(pid, 0)
    return "hung"
"""


def with_status_of(script):
    return STATUS_OF + textwrap.dedent(script)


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


# Calls on what the parent logged in, each of which must raise at once in a worker, naming what
# it refused and what to make instead: a Korvex, unless this says otherwise.
REFUSED = {
    "a log entry": ("BackgroundLogger", "make a new BackgroundLogger"),
    "the logger's close": ("BackgroundLogger", "make a new BackgroundLogger"),
    "the session's close": ("Linkwell", "make a new Linkwell"),
    "the session's socket": ("Linkwell", "make a new Linkwell"),
}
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
        process = FORK.Process(target=target, args=(*args, theirs), name=target.__name__)
        process.start()
        theirs.close()
        started.append((process, ours))
    # Every worker ends (killed when it has not in time) before anything is asserted.
    ended, deadline = [], time.monotonic() + WORKER_LIMIT
    for process, ours in started:
        process.join(max(0.0, deadline - time.monotonic()))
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
        ended.append((process.name, hung, process.exitcode, got))
    for name, hung, exitcode, got in ended:
        assert not hung, f"{name} did not end within {WORKER_LIMIT} s: {got}"
        assert exitcode == 0, (name, exitcode, got)
    return [got for *_, got in ended]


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


# The parent's order channel numbers 99,999 requests in all (its connection's prefix and five
# digits): its busy order threads send at most this many, waiting briefly after that, so that a
# slow worker leaves the parent's later orders their numbers. The forks come at their start.
ORDERS_AT_MOST = 40_000


def orders(parent):
    sent = itertools.count()

    def work():
        if next(sent) < ORDERS_AT_MOST:
            parent.k.kelmark.order(order())
        else:
            time.sleep(0.001)
    return Busy(work)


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
        what, instead = REFUSED.get(name, ("", "make a new Korvex"))
        assert kind == "RuntimeError" and text.startswith(what) and PARENTS in text, (name, text)
        assert instead in text, (name, text)
    # The worker's calls touched nothing of the parent's: its session is as it was.
    assert parent.lost.calls == []
    assert parent.k.login_status_flag is True and parent.k.pelquin._linkwell.connected
    assert answered(parent.k)


def test_a_child_that_drops_the_parents_session_ends_as_usual(tmp_path):
    """A child (os.fork) that lets go of everything the parent logged in, and of a logger the
    parent wrote with, while the parent's threads query and their receive threads deliver ticks,
    and then ends as an application does (the interpreter finalized, its exit handlers run), ends
    at once, and with status 0: what the parent holds there is never released in the child."""
    script = """
        import gc, os, sys, threading, time, warnings
        warnings.simplefilter("ignore", DeprecationWarning)
        from korvex.core.logger import BackgroundLogger
        from korvex.korvex import Korvex
        from sim.whole import WholeBroker

        sim = WholeBroker(tick_rate=50).start()
        logger = BackgroundLogger("logs", "parent.txt")
        logger.log("written by the parent")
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
                del k, logger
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
        logger.log("after the child")
        logger.close()
        with open("logs/parent.txt") as f:
            print("logged", sum(line.endswith(("the parent\\n", "the child\\n")) for line in f))
    """
    seen = run_scenario(script, cwd=tmp_path)
    assert (seen["child"], seen["query"], seen["lost"], seen["logged"]) == ("0", "True", "0", "2")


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


# A child forked inside a callback on a connection's thread, whose one thread that is: it ends
# as its code says and never goes back to the parent's connection. The parent arms a fork for
# each ending in turn; the callback (the first tick or order reply after that) forks, and the
# child's exit handler tells the parent and waits while the parent queries and orders.
FORKED_IN_A_CALLBACK = """
    import atexit, os, queue, select, sys, threading, time, warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    from korvex.korvex import Korvex
    from korvex.trade.mondrel import DOrderObject
    from sim.whole import WholeBroker

    where, endings = sys.argv[1], sys.argv[2].split(",")
    STEMS = ("pelquin", "kelmark")
    sim = WholeBroker(tick_rate=50).start()
    k = Korvex()
    up = {stem: threading.Event() for stem in STEMS}
    for stem in STEMS:
        getattr(k, stem).on_connected = up[stem].set
    assert k.login(sim.url, sim.userid, sim.password, "", "").ok
    assert all(event.wait(5) for event in up.values())
    for server in (sim.servers[stem] for stem in STEMS):
        server.wait_for(lambda: server.connections)  # its accept may come after the connect
    lost = []
    for stem in STEMS:
        getattr(k, stem).on_disonnected = lambda *args: lost.append(args)
    k.pelquin.timeoutinterval = 5
    order = dict(actno="1234567", productid="TXFA7", bs="B", ordertype="L", price=100,
                 orderqty=1, ordercondition="R", opencloseflag="0")
    armed, forked, replies = [], queue.Queue(), queue.Queue()

    def fork_if_armed():
        if not armed:
            return
        ending, pipes = armed.pop()
        pid = os.fork()
        if pid:
            forked.put(pid)
            return
        ending_w, go_r = pipes
        err = os.open(f"child-{ending}.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.dup2(err, 2)

        def at_exit():  # the child's end runs the exit handlers: the parent works meanwhile
            os.write(ending_w, b"x")
            select.select([go_r], [], [], 10)

        atexit.register(at_exit)
        sys.stdout = open(f"child-{ending}.out", "w")  # buffered, flushed by the child's end
        print("flushed")
        if ending == "exit":
            sys.exit(3)
        if ending == "raise":
            raise ValueError("raised in the child")

    def on_reply(record):
        fork_if_armed()
        replies.put(record)

    k.kelmark.on_reply = on_reply
    if where == "tick":
        k.pelquin.on_tick_data_trade = lambda record: fork_if_armed()
        assert k.pelquin.subscribe_trade_bid_offer("TXFA7")[0]

    def answered():
        queries = [k.pelquin.query_tick_data_trade("TXFA7") for _ in range(3)]
        sent = k.kelmark.order(DOrderObject(**order))
        try:
            replies.get(timeout=5)
        except queue.Empty:
            return False
        return sent.issend and all(q.ok and q.data is not None for q in queries)

    seen = {}
    for ending in endings:
        while not replies.empty():
            replies.get()
        connections = {stem: list(sim.servers[stem].connections) for stem in STEMS}
        ending_r, ending_w = os.pipe()
        go_r, go_w = os.pipe()
        armed.append((ending, (ending_w, go_r)))
        if where == "reply":
            k.kelmark.order(DOrderObject(**order))
        pid = forked.get(timeout=10)
        if where == "reply":
            replies.get(timeout=5)  # the reply the child was forked in
        ending_now = bool(select.select([ending_r], [], [], 5)[0])
        while_alive = answered()
        os.write(go_w, b"x")
        status = status_of(pid, 5)
        after = answered()
        same = connections == {stem: list(sim.servers[stem].connections) for stem in STEMS}
        with open(f"child-{ending}.out") as out, open(f"child-{ending}.err") as err:
            flushed, printed = out.read() == "flushed\\n", err.read()
        seen[ending] = (status, ending_now, flushed, while_alive, after, same, lost == [],
                        printed)
        for fd in (ending_r, ending_w, go_r, go_w):
            os.close(fd)
    k.logout()
    sim.stop()
    for ending, values in seen.items():
        print(ending, repr(values))
"""
ENDINGS = {  # the child's code in the callback: its status, and what it printed to stderr
    "return": (0, []),
    "exit": (3, []),
    "raise": (1, ["Traceback (most recent call last)", "ValueError: raised in the child"]),
}


def test_a_child_forked_inside_a_callback_ends_as_its_code_says(tmp_path):
    """A fork inside a tick callback and inside an order reply's, the child returning, calling
    sys.exit(3) or raising there: the child ends with the status its code gave, its exit
    handlers run and its output flushed, telling nothing to the parent's callbacks; the broker
    sees no new connection, and the parent's queries and orders, made while the child ends and
    after, are all answered. The two callbacks' scenarios run side by side."""
    import concurrent.futures

    def run(where):
        cwd = tmp_path / where
        cwd.mkdir()
        return where, run_scenario(with_status_of(FORKED_IN_A_CALLBACK), where, ",".join(ENDINGS),
                                   cwd=cwd, limit=60)

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        runs = dict(pool.map(run, ["tick", "reply"]))
    for where, seen in runs.items():
        for ending, (status, printed) in ENDINGS.items():
            got = eval(seen[ending])  # noqa: S307 - the scenario's own repr of plain values
            assert got[:7] == (status,) + (True,) * 6, (where, ending, got)
            err = got[7]
            assert all(text in err for text in printed), (where, ending, err)
            assert "Exception ignored" not in err and PARENTS not in err, (where, ending, err)


# A child forked inside application code that korvex calls on a connection's thread without
# calling it a callback: a replaced logger (an order reply's line), a property of a record
# subclass (a tick's field), a trace hook inside the reply queue's put (a query's answer), a trace
# hook in the connect thread's run. It ends as its code says; no callback of the parent runs in it.
FORKED_INDIRECTLY = """
    import atexit, os, queue, sys, threading, warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    import korvex.quote.pelquin
    from korvex.korvex import Korvex
    from korvex.quote.mondrel import DTickDataTrade
    from korvex.trade.mondrel import DOrderObject
    from sim.whole import WholeBroker

    where, endings = sys.argv[1], sys.argv[2].split(",")
    PARENT = os.getpid()
    sim = WholeBroker(tick_rate=50).start()
    k = Korvex()
    up = threading.Event()
    k.pelquin.on_connected = lambda *args: up.set()
    assert k.login(sim.url, sim.userid, sim.password, "", "").ok and up.wait(5)
    armed, forked = [], queue.Queue()

    def fork_if_armed():
        if not armed:
            return
        ending = armed.pop()
        pid = os.fork()
        if pid:
            forked.put(pid)
            return
        err = os.open(f"child-{ending}.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.dup2(err, 2)
        sys.stdout = open(f"child-{ending}.out", "w")  # buffered, flushed by the child's end
        atexit.register(print, "atexit")
        print("flushed")
        if ending == "exit":
            sys.exit(3)
        if ending == "raise":
            raise ValueError("raised in the child")

    def parents(name):
        def callback(*args):
            if os.getpid() != PARENT:
                os.write(2, f"the parent's {name} ran in the child\\n".encode())
        return callback

    for stem in ("pelquin", "kelmark"):
        for name in ("on_tick_data_trade", "on_tick_data_bid_offer", "on_reply", "on_error"):
            if hasattr(getattr(k, stem), name):
                setattr(getattr(k, stem), name, parents(f"{stem}.{name}"))
    order = DOrderObject(actno="1234567", productid="TXFA7", bs="B", ordertype="L", price=100,
                         orderqty=1, ordercondition="R", opencloseflag="0")

    if where == "logger":
        class Forking:
            def __init__(self, logger):
                self.logger = logger

            def log(self, message):
                if " reply " in str(message):
                    fork_if_armed()
                if os.getpid() == PARENT:
                    self.logger.log(message)

            def close(self):
                self.logger.close()

        k.kelmark.logger = Forking(k.kelmark.logger)
        trigger = lambda: k.kelmark.order(order)
    elif where == "property":
        class Forking(DTickDataTrade):
            @property
            def matchprice(self):
                return self.__dict__["matchprice"]

            @matchprice.setter
            def matchprice(self, value):
                fork_if_armed()
                self.__dict__["matchprice"] = value

        korvex.quote.pelquin.DTickDataTrade = Forking
        assert k.pelquin.subscribe_trade_bid_offer("TXFA7")[0]
        trigger = lambda: None
    elif where == "put":
        def hook(frame, event, arg):
            if frame.f_code.co_name == "put" and armed:
                sys.settrace(None)
                fork_if_armed()

        traced = threading.Event()

        def traced_from_here(*args):
            if os.getpid() == PARENT:
                sys.settrace(hook)  # on the connection's thread, for the frames it calls later
                traced.set()

        k.pelquin.on_tick_data_trade = traced_from_here
        assert k.pelquin.subscribe_trade_bid_offer("TXFA7")[0]
        trigger = lambda: traced.wait(5) and k.pelquin.query_tick_data_trade("TXFA7")
    else:  # "run": the connect thread of a session's connect()
        from korvex.core.linkwell import Linkwell

        def hook(frame, event, arg):
            if threading.current_thread().name == "linkwell-connect" and \\
                    frame.f_code.co_name == "run":
                fork_if_armed()

        threading.settrace(hook)

        def trigger():
            session = Linkwell("127.0.0.1", 9, b"hb", {b"0"}, 10, 1,
                               *(parents(f"Linkwell {name}") for name in range(5)))
            session.connect()
            forked.put(forked.get(timeout=10))  # the child forked: the session goes
            session.close()

    seen = {}
    for ending in endings:
        armed.append(ending)
        trigger()
        status = status_of(forked.get(timeout=10))
        with open(f"child-{ending}.out") as out, open(f"child-{ending}.err") as err:
            seen[ending] = (status, out.read(), err.read())
    threading.settrace(None)
    k.logout()
    sim.stop()
    for ending, values in seen.items():
        print(ending, repr(values))
"""


def test_a_child_forked_in_code_korvex_calls_indirectly_ends_as_its_code_says(tmp_path):
    """A fork inside a replaced logger, a record subclass's property, a trace hook inside the reply
    queue's put and one in the connect thread's run, the child returning, calling sys.exit(3) or
    raising there: the child's status is its code's, its exit handlers run and its output is
    flushed, and no callback of the parent runs in it."""
    import concurrent.futures

    def run(where):
        cwd = tmp_path / where
        cwd.mkdir()
        return where, run_scenario(with_status_of(FORKED_INDIRECTLY), where, ",".join(ENDINGS),
                                   cwd=cwd, limit=60)

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = dict(pool.map(run, ["logger", "property", "put", "run"]))
    wrong = []
    for where, seen in runs.items():
        for ending, (status, printed) in ENDINGS.items():
            got = eval(seen[ending])  # noqa: S307 - the scenario's own repr of plain values
            err = got[2]
            if got[:2] != (status, "flushed\natexit\n") or \
                    not all(text in err for text in printed) or \
                    "Exception ignored" in err or "ran in the child" in err:
                wrong.append((where, ending, got))
    assert wrong == [], "\n".join(map(repr, wrong))


@pytest.mark.parametrize("start", ["k.purnell.start()",
                                   "k.login(sim.url, sim.userid, sim.password, '', '').ok"])
def test_a_start_whose_callback_forked_refuses_the_parents_client_in_the_child(tmp_path, start):
    """A fork in an account client's on_connected, which its start() calls on the application's
    thread (itself, or in a login): in the child, the call raises the refusal of the parent's
    client, naming it, and closes nothing of it (nothing printed); the parent's call goes on."""
    script = """
        import os, sys, threading, time, warnings
        warnings.simplefilter("ignore", DeprecationWarning)
        from korvex.korvex import Korvex
        from sim.whole import WholeBroker

        sim = WholeBroker(tick_rate=0).start()
        k = Korvex()
        start = sys.argv[1]
        if start.startswith("k.purnell"):
            assert k.login(sim.url, sim.userid, sim.password, "", "").ok
        armed, child, forked = [True], [], []

        def on_connected(*args):
            if armed:
                armed.pop()
                pid = os.fork()
                if pid == 0:
                    os.dup2(os.open("child.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 2)
                    child.append(True)
                else:
                    forked.append(pid)

        k.purnell.on_connected = on_connected
        try:
            raised = repr(eval(start))
        except Exception as e:  # noqa: BLE001 - what it raised is the answer
            raised = f"{type(e).__name__}: {e}"
        if child:
            with open("child.txt", "w") as f:
                f.write(raised)
            sys.exit(0)
        status = status_of(forked[0])
        print("parent", raised)
        print("child", status, repr(open("child.txt").read()))
        print("printed", repr(open("child.err").read()))
        k.logout()
        sim.stop()
    """
    seen = run_scenario(with_status_of(script), start, cwd=tmp_path)
    assert seen["parent"] in ("None", "True")
    status, raised = seen["child"].split(" ", 1)
    assert status == "0" and eval(raised).startswith(f"RuntimeError: Purnell {PARENTS}"), raised
    assert "make a new Korvex" in raised
    assert eval(seen["printed"]) == ""


# A child that keeps an open file and an object with a finalizer in the application's module, and
# calls sys.exit(4): forked on the main thread of an application logged in with a callback set (a
# function of that module, which the parent's session keeps), or inside such a callback on a
# connection's thread.
FINALIZED = """
    import os, queue, sys, threading, warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    from korvex.korvex import Korvex
    from sim.whole import WholeBroker

    where = sys.argv[1]
    sim = WholeBroker(tick_rate=50).start()
    k = Korvex()
    up = threading.Event()

    def on_connected(*args):
        up.set()

    k.pelquin.on_connected = on_connected
    assert k.login(sim.url, sim.userid, sim.password, "", "").ok and up.wait(5)
    marks = os.open("finalized.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)


    class Finalized:
        def __del__(self, write=os.write, marks=marks):
            write(marks, b"finalized\\n")


    def end_child():
        global kept, finalized
        os.dup2(os.open("child.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 2)
        kept = open("kept.txt", "w")  # buffered: written out when it is finalized
        kept.write("written\\n")
        finalized = Finalized()
        sys.exit(4)


    forked, armed = queue.Queue(), [True]

    def on_tick_data_trade(record):
        if armed:
            armed.pop()
            pid = os.fork()
            if pid == 0:
                end_child()
            forked.put(pid)

    if where == "main":
        pid = os.fork()
        if pid == 0:
            end_child()
    else:
        k.pelquin.on_tick_data_trade = on_tick_data_trade
        assert k.pelquin.subscribe_trade_bid_offer("TXFA7")[0]
        pid = forked.get(timeout=10)
    status = status_of(pid)
    with open("kept.txt") as kept, open("finalized.txt") as marks, open("child.err") as err:
        print("child", repr((status, kept.read(), marks.read(), err.read())))
    k.logout()
    sim.stop()
"""


@pytest.mark.parametrize("where", ["main", "callback"])
def test_a_child_of_an_application_with_callbacks_finalizes_its_objects(tmp_path, where):
    """The parent's session, which the child never frees, keeps the callback and with it the
    application's module: the child still finalizes what that module holds at its exit (its open
    file written out, its object's __del__ run), forked on the main thread or inside a callback,
    and prints nothing."""
    seen = run_scenario(with_status_of(FINALIZED), where, cwd=tmp_path)
    assert eval(seen["child"]) == (4, "written\n", "finalized\n", "")  # noqa: S307 - plain values
