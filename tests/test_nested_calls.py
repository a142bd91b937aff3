"""The application's own code that korvex runs (a signal handler, a finalizer of the collector, a
trace hook inside the Python code of the locks korvex uses, or inside threading's start of a korvex
thread) and code run at the interpreter's end call korvex again: each call answers or is refused
at once, never waiting for its own thread or for a thread parked at exit, and the process ends with
Python's own status."""

import concurrent.futures
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

from sim import certs
from sim.whole import WholeBroker

from ctrl_c_scenarios import CRASH_WORDS, ctrl_c_until_ended, stop_with_stacks
from nested_scenarios import COLLECTED_QUERIES, IN_LOCKS, IN_THREAD_STARTS, NESTED
from scenario_helpers import child_env

LIMIT = 20  # seconds a row's process may take; a sound one takes a few
NESTED_CALLS = ("same_query", "other_query", "subscription", "order", "signature", "start",
                "close", "logout")


@pytest.fixture(scope="module")
def whole():
    with WholeBroker(tick_rate=0) as w:
        # The queries the main thread waits in are never answered.
        for where in ("signal", "collector"):
            w.servers["pelquin"].answer("20", where.upper(), [])
        yield w


@pytest.fixture(scope="module")
def p12(tmp_path_factory):
    made = certs.make(tmp_path_factory.mktemp("certs"))
    return str(made.rsa.p12), made.password


class Printed:
    """Every line a child prints, read on a thread of their own, so that a wait for one is
    bounded."""

    def __init__(self, child):
        self.lines, self._changed = [], threading.Condition()
        threading.Thread(target=self._read, args=(child.stdout,), daemon=True).start()

    def _read(self, stdout):
        for line in stdout:
            with self._changed:
                self.lines.append(line.strip())
                self._changed.notify_all()
        with self._changed:
            self.lines.append(None)
            self._changed.notify_all()

    def wait_for(self, line, timeout):
        """Until the child prints `line` (None: until its output ends)."""
        with self._changed:
            if not self._changed.wait_for(lambda: line in self.lines or None in self.lines,
                                          timeout):
                raise AssertionError(f"the application did not print {line!r} in {timeout} s")
            if line not in self.lines:
                raise AssertionError(f"the application ended before it printed {line!r}")
            return list(self.lines)


def silent_query(whole, where):
    return any(r.productid == where.upper() for r in whole.servers["pelquin"].requests())


def run_row(whole, p12, workdir, where):
    """Runs NESTED's place `where` in a process of its own: the signal that runs the nested calls
    is sent once the broker has seen the query they nest in, the Ctrl-Cs of the teardown row once
    the threads are busy and once the script has ended. Returns (return code, what it printed as
    {call: (seconds, answer)}, its standard error)."""
    with tempfile.TemporaryFile("w+") as errors:
        return run_child(whole, p12, workdir, where, errors)


def run_child(whole, p12, workdir, where, errors):
    child = subprocess.Popen(
        [sys.executable, "-X", "faulthandler", "-c", NESTED, whole.url, whole.userid,
         whole.password, where, *p12], cwd=workdir, env=child_env(), stdout=subprocess.PIPE,
        stderr=errors, text=True)
    lines = Printed(child)
    try:
        if where in ("signal", "collector"):
            lines.wait_for("asking", LIMIT)
            deadline = time.monotonic() + LIMIT
            while not silent_query(whole, where) and time.monotonic() < deadline:
                time.sleep(0.01)
            child.send_signal(signal.SIGUSR1)
        else:  # teardown, atexit
            lines.wait_for("ready", LIMIT)
            time.sleep(0.3)
            child.send_signal(signal.SIGINT)
            lines.wait_for("exiting", LIMIT)
            # Into the interpreter's wait for the threads, again each second it goes on waiting.
            ctrl_c_until_ended(child, 3, 0.3)
        child.wait(LIMIT)
    except (AssertionError, subprocess.TimeoutExpired):
        stop_with_stacks(child)
    errors.seek(0)
    err = errors.read()
    printed = {}
    for line in lines.wait_for(None, 5)[:-1]:
        name, _, rest = line.partition(" ")
        if name in NESTED_CALLS:
            seconds, _, got = rest.partition(" ")
            printed[name] = (float(seconds), got)
        elif name == "outer":
            printed[name] = (0.0, rest)
    return child.returncode, printed, err


REFUSED_NESTED = "refused: made inside another one on the same thread"
REFUSED_IN_THREAD_START = "refused: made on a thread of korvex before korvex's own code began"
REFUSED_AT_EXIT = "refused while the interpreter finalizes"
# From 3.12 the interpreter starts no thread once its exit has begun, from atexit callbacks too.
NO_THREADS_AT_EXIT = "raised RuntimeError: can't create new thread at interpreter shutdown"
SENT = "(True, '', '')"
ANSWERED = {"same_query": "(True,", "other_query": "(True,", "subscription": "(True, '')",
            "order": SENT, "signature": "(True, 0)", "start": "None", "close": "None",
            "logout": "None"}
# Inside a query's wait only a query of the same kind needs what its thread holds; the nested
# logout ends the query waited in.
INSIDE_A_QUERY = {**ANSWERED, "same_query": REFUSED_NESTED, "outer": "(False, '此服務未開通')"}

# Where the nested calls run -> what each call answers (a text it holds, or a test of it), and
# the process's status. At teardown a query's answer would come through a thread parked for good,
# a thread started would never run, and an order is refused when a parked thread holds the write
# lock (a subscription when one holds the log-in gate); a close and a logout close what they can.
ROWS = {
    "signal": (INSIDE_A_QUERY, 0),
    "collector": (INSIDE_A_QUERY, 0),
    "teardown": ({**ANSWERED, "same_query": REFUSED_AT_EXIT, "other_query": REFUSED_AT_EXIT,
                  "subscription": lambda got: got == "(True, '')" or REFUSED_AT_EXIT in got,
                  "order": lambda got: got == SENT or REFUSED_AT_EXIT in got,
                  "start": "raised RuntimeError: Tessaly.start " + REFUSED_AT_EXIT}, 3),
    "atexit": ({**ANSWERED, "start": lambda got: got in ("None", NO_THREADS_AT_EXIT)}, 3),
}


def test_nested_calls_answer_or_are_refused_at_once(whole, p12, tmp_path):
    with concurrent.futures.ThreadPoolExecutor(len(ROWS)) as pool:
        runs = {where: pool.submit(run_row, whole, p12, tmp_path, where) for where in ROWS}
    for where, (expected, status) in ROWS.items():
        code, printed, err = runs[where].result()
        said = f"{where}: {printed}\n{err[-3000:]}"
        assert not any(word in err for word in CRASH_WORDS), said
        assert code == status, said
        assert set(printed) == set(expected), said
        for call, want in expected.items():
            seconds, got = printed[call]
            assert want(got) if callable(want) else want in got, f"{call}: {said}"
            raises = (isinstance(want, str) and want.startswith("raised")
                      or got == NO_THREADS_AT_EXIT)
            assert raises or not got.startswith("raised"), f"{call}: {said}"
            # Refused at once, never after a wait's limit.
            assert seconds < (1 if "refused" in got else 5), f"{call}: {said}"


def run_script(script, args, workdir, limit):
    """Runs `script` with `args` in a process of its own for at most `limit` seconds (then it is
    stopped, writing its threads' stacks); (return code, the lines it printed, standard error)."""
    with tempfile.TemporaryFile("w+") as errors:
        child = subprocess.Popen([sys.executable, "-X", "faulthandler", "-c", script, *args],
                                 cwd=workdir, env=child_env(), stdout=subprocess.PIPE,
                                 stderr=errors, text=True)
        try:
            out, _ = child.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            stop_with_stacks(child)
            out, _ = child.communicate()
        errors.seek(0)
        return child.returncode, out.splitlines(), errors.read()


# The outer calls, and who makes the nested calls inside the lock code they run: a trace hook, or
# a finalizer that the collector, run by the hook, finds. A client's second start makes and starts
# its threads: the nested calls are made on the start's own thread ("start") and on the threads
# it starts, before korvex's own code runs there ("started"), at every line.
IN_LOCK_ROWS = [(outer, how) for outer in ("close", "logout", "query", "start", "started")
                for how in ("trace", "collector")]
POSITIONS = 6  # lines of a row's lock code, spread over it, at which a nested call is made
# A nested close and logout at every line of a start's making and starting of its threads.
EVERY_LINE = {"start", "started"}
EVERY_LINE_LIMIT = 120  # seconds such a row's process may take; a sound one takes about 20


def nested_answered(outer, got):
    """Whether a nested call made inside `outer`'s lock code answered as it should: refused before
    anything of it ran, since its thread holds the lock it would wait for. A start runs lines of
    threading outside its Python-lock calls too (making an Event): there a nested call runs, or is
    refused by the start's own turn."""
    refused = {"started": REFUSED_IN_THREAD_START}.get(outer, REFUSED_NESTED)
    if got.startswith("raised RuntimeError") and refused in got:
        return True
    return outer == "start" and (got == "None" or got == "raised RuntimeError: start() of a "
                                 "client whose start or close runs on this thread")


def test_calls_inside_lock_code_are_refused_at_once(whole, tmp_path):
    args = (whole.url, whole.userid, whole.password)
    with concurrent.futures.ThreadPoolExecutor(len(IN_LOCK_ROWS)) as pool:
        runs = {row: pool.submit(run_script, IN_LOCKS, (
            *args, *row, "all" if row[0] in EVERY_LINE else str(POSITIONS)), tmp_path,
            EVERY_LINE_LIMIT if row[0] in EVERY_LINE else LIMIT) for row in IN_LOCK_ROWS}
    for row in IN_LOCK_ROWS:
        code, lines, err = runs[row].result()
        said = f"{row}: {lines}\n{err[-3000:]}"
        assert code == 0 and lines[-1:] == ["done"], said
        nested = [line.split(" ", 4) for line in lines if line.startswith("nested ")]
        outer = [line.split(" ", 4) for line in lines if line.startswith("outer ")]
        assert {call for _, call, *_ in outer} == {call for _, call, *_ in nested} == {
            "close", "logout", "start"}, said
        for _, call, at, seconds, got in nested:
            assert nested_answered(row[0], got), f"{call} at {at}: {got}\n{said}"
            assert float(seconds) < 1, said
        for _, call, at, seconds, got in outer:
            # The outer call goes on as without the nested one: a close or logout closes, a query
            # is answered.
            assert got == ("(True, '')" if row[0] == "query" else "None"), said
            assert float(seconds) < 5, said


# Who calls korvex on a new korvex thread before korvex's code begins there (a finalizer the
# collector runs inside threading's start of the thread, a threading.settrace or setprofile hook)
# x the call, made while logins and logouts go on in a loop.
THREAD_START_ROWS = [(how, call) for how in ("finalizer", "settrace", "setprofile")
                     for call in ("close", "logout", "start")]
ROUNDS = 10  # logins and logouts of a row, each starting the threads of every client


def test_calls_inside_threadings_start_of_a_thread_never_wait(whole, tmp_path):
    args = (whole.url, whole.userid, whole.password)
    with concurrent.futures.ThreadPoolExecutor(len(THREAD_START_ROWS)) as pool:
        runs = {row: pool.submit(run_script, IN_THREAD_STARTS, (*args, *row, str(ROUNDS)),
                                 tmp_path, LIMIT) for row in THREAD_START_ROWS}
    for row in THREAD_START_ROWS:
        code, lines, err = runs[row].result()
        said = f"{row}: {lines[-20:]}\n{err[-3000:]}"
        assert code == 0 and lines[-1:] == ["done"], said
        nested = [line.split(" ", 2) for line in lines if line.startswith("nested ")]
        assert nested, said  # the place was reached
        for _, seconds, got in nested:
            # Refused at once, or run (a client's close there waits for nothing).
            assert got == "None" or (got.startswith("raised RuntimeError")
                                     and REFUSED_IN_THREAD_START in got), f"{got}\n{said}"
            assert float(seconds) < 1, said


def test_finalizers_querying_inside_queries_cost_no_answer(whole, tmp_path):
    code, lines, err = run_script(COLLECTED_QUERIES, (whole.url, whole.userid, whole.password,
                                                      "1.5"), tmp_path, LIMIT)
    said = f"{lines}\n{err[-3000:]}"
    assert code == 0 and lines[-1:] == ["done"], said
    counts = dict(zip(*[iter(lines[-2].split())] * 2))
    assert counts["wrong"] == "0" and counts["unanswered"] == "0", said
    assert int(counts["answered"]) >= 3, said
