"""An application whose own Python code calls korvex again where korvex runs it, or at the
interpreter's end: a signal handler and a finalizer run inside a query that waits for its answer, a
finalizer run at teardown while the application's threads were busy in korvex when Ctrl-C ended
the interpreter's wait for them, and an exit handler. Each place makes the same calls (NESTED) and
prints what each answered, one line "<call> <answer>"."""

NESTED = r"""
import atexit, gc, os, signal, sys, threading, time
from korvex.korvex import Korvex
from korvex.core.sign import Sign
from korvex.trade.mondrel import DOrderObject

url, userid, password, where, p12, p12_password = sys.argv[1:7]
# Ctrl-C as at a terminal, also where this process was started with SIGINT ignored (a background
# job of a shell without job control), which the interpreter would leave as it found it.
signal.signal(signal.SIGINT, signal.default_int_handler)
OWN = "1234567"
ORDER = DOrderObject(actno=OWN, productid="TXFA7", bs="B", ordertype="L", price=21000, orderqty=1,
                     ordercondition="R", opencloseflag="0")
k = Korvex()
assert k.login(url, userid, password, "", "").ok


def nested(k, ORDER, Sign, time, write, userid, p12, p12_password, repr=repr, hasattr=hasattr,
           isinstance=isinstance, str=str, type=type):
    # The calls, made by a closure: a finalizer at teardown finds the module's globals cleared
    # and sys.stdout gone.
    def answer(value):
        # What a call answered, in a form the test reads.
        if value is None or isinstance(value, tuple):
            return repr(value)
        if hasattr(value, "issend"):
            return repr((value.issend, value.errorcode, value.errormsg))
        if hasattr(value, "isok"):
            return repr((value.isok, value.errorcode))
        return repr((value.ok, str(value.error)))

    # The same query kind as the one the main thread may wait in, another kind, a subscription,
    # an order, a signature, a client's close, and the logout last.
    calls = (("same_query", lambda: k.pelquin.query_tick_data_trade("TXFA7")),
             ("other_query", lambda: k.pelquin.query_tick_data_high_low("TXFA7")),
             ("subscription", lambda: k.pelquin.subscribe_trade_bid_offer("TXFA7")),
             ("order", lambda: k.kelmark.order(ORDER)),
             ("signature", lambda: Sign().sign(userid, "text", p12, p12_password)),
             ("start", k.tessaly.start),
             ("close", k.tessaly.close),
             ("logout", k.logout))

    def nested_calls():
        for name, call in calls:
            began = time.monotonic()
            try:
                got = answer(call())
            except BaseException as e:
                got = "raised " + type(e).__name__ + ": " + str(e)
            write(1, ("%s %.1f %s\n" % (name, time.monotonic() - began, got)).encode())

    return answer, nested_calls


answer, nested_calls = nested(k, ORDER, Sign, time, os.write, userid, p12, p12_password)


class Finalized:
    # Its finalizer makes the nested calls; in a cycle, the collector runs it. With `at_teardown`
    # only once the interpreter finalizes: a collection before makes a new one in its place.
    def __init__(self, at_teardown=False):
        self.me, self.calls, self.at_teardown = self, nested_calls, at_teardown
        self.finalizing, self.again = sys.is_finalizing, Finalized

    def __del__(self):
        if self.at_teardown and not self.finalizing():
            self.again(at_teardown=True)
        else:
            self.calls()


def inside_a_query(on_signal):
    # The main thread waits in a query the broker never answers (of the product named as the
    # place); the nested logout ends it.
    signal.signal(signal.SIGUSR1, on_signal)
    k.pelquin.timeoutinterval = 20
    print("asking", flush=True)
    print("outer", answer(k.pelquin.query_tick_data_trade(where.upper())), flush=True)


def collected(signum, frame):
    gc.collect()


class SlowWrite:
    # The trading client's protocol object, whose order_send sleeps: a thread is inside an
    # order's write most of the time.
    def __init__(self, real):
        self._real = real

    def __getattr__(self, name):
        return getattr(self._real, name)

    def order_send(self, request):
        time.sleep(0.05)
        return self._real.order_send(request)


def ordering():
    while True:
        k.kelmark.order(ORDER)


def querying():
    while True:
        k.pelquin.query_tick_data_trade("TXFA7")


if where == "signal":
    inside_a_query(lambda signum, frame: nested_calls())
elif where == "collector":
    gc.disable()
    Finalized()
    inside_a_query(collected)
else:
    # The script ends, and Ctrl-C ends the interpreter's wait for korvex's threads (and for the
    # application's, busy in korvex at teardown); then the exit handlers run, then the teardown.
    if where == "teardown":
        # Garbage that the interpreter's collection before it clears the modules finds (a
        # module's globals stay: the parked threads' functions hold them).
        Finalized(at_teardown=True)
        k.kelmark._replylogic = SlowWrite(k.kelmark._replylogic)
        for busy in (ordering, querying, querying):
            threading.Thread(target=busy).start()
    else:
        atexit.register(nested_calls)
    try:
        print("ready", flush=True)
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        print("exiting", flush=True)
        sys.exit(3)
"""

# Calls made inside the Python code of the locks korvex uses (threading's, a reply queue's), by a
# trace hook or a finalizer the collector runs there. The outer call (a client's close, the logout,
# a query, a client's second start) runs once with a hook that counts the lines it runs in that
# code; then, for each nested call, once per position of a sample of those lines (with `positions`
# "all", every line for a nested close and logout, which would wait for the thread being started),
# each time after a fresh login, with the nested call made at that line.
# "start" traces the start's own thread (the threads' making and starting); "started" traces the
# threads it starts, from the first line of threading's bootstrap of each up to the line that
# calls korvex's target. Prints "lines <n>", then "nested <call> <line> <seconds> <answer>" and
# "outer <call> <line> <seconds> <answer>" each time, and "done".
IN_LOCKS = r"""
import gc, inspect, sys, threading, time, weakref
from korvex.korvex import Korvex

url, userid, password, outer, how, positions = sys.argv[1:7]
k = Korvex()
k.pelquin.timeoutinterval = 5
OUTER = {"close": lambda: k.pelquin.close(), "logout": k.logout,
         "query": lambda: k.pelquin.query_tick_data_trade("TXFA7"),
         "start": lambda: k.tessaly.start(), "started": lambda: k.tessaly.start()}[outer]
NESTED = {"close": lambda: k.tessaly.close(), "logout": k.logout, "start": lambda: k.tessaly.start()}
LOCK_CODE = ("threading.py", "queue.py")


def made(call):
    began = time.monotonic()
    try:
        value = call()
        got = repr(value) if value is None else repr((value.ok, str(value.error)))
    except BaseException as e:
        got = "raised " + type(e).__name__ + ": " + str(e)
    return time.monotonic() - began, got


class Finalized:
    # In a cycle: the collector runs its finalizer.
    def __init__(self, call):
        self.me, self.call = self, call

    def __del__(self):
        self.call()


def traced(fire_at, fire):
    # OUTER, with fire() called at the fire_at-th line run in lock code; (lines counted, result).
    if outer == "started":
        return traced_threads(fire_at, fire)
    lines = 0

    def local(frame, event, arg):
        nonlocal lines
        if event == "line":
            lines += 1
            if lines == fire_at:
                fire()
        return local

    sys.settrace(lambda frame, event, arg: local if frame.f_code.co_filename.endswith(LOCK_CODE)
                 else None)
    try:
        result = made(OUTER)
    finally:
        sys.settrace(None)
    return lines, result


def target_line():
    # The line of Thread.run that calls the thread's target.
    source, first = inspect.getsourcelines(threading.Thread.run)
    return first + next(i for i, text in enumerate(source) if "self._target(" in text)


RUN, TARGET_LINE = threading.Thread.run.__code__, target_line()
STARTED = 2  # threads a client's start starts: its connection's, then the receive thread


def traced_threads(fire_at, fire):
    # OUTER, with fire() called at the fire_at-th line that the threads it starts (and the
    # threads those start) run in lock code before their targets begin; (lines counted, result)
    # once those threads began. Threads that an earlier login started are left alone.
    lines, begun, changed, ours = 0, 0, threading.Condition(), threading.local()

    def local(frame, event, arg):
        nonlocal lines, begun
        if event == "line":
            lines += 1
            if lines == fire_at:
                fire()
            if frame.f_code is RUN and frame.f_lineno == TARGET_LINE:
                sys.settrace(None)  # korvex's own code begins
                with changed:
                    begun += 1
                    changed.notify_all()
                return None
        return local

    hook = lambda frame, event, arg: (local if frame.f_code.co_filename.endswith(LOCK_CODE)
                                      else None)
    start, inner = threading.Thread.start, threading.Thread._bootstrap_inner

    def started_by_us(self):
        self.ours = getattr(ours, "on", False)
        start(self)

    def bootstrap_inner(self):
        # Traced from threading's first step on the new thread.
        if getattr(self, "ours", False):
            ours.on = True
            sys.settrace(hook)
        inner(self)

    threading.Thread.start, threading.Thread._bootstrap_inner = started_by_us, bootstrap_inner
    ours.on = True
    try:
        result = made(OUTER)
        with changed:
            assert changed.wait_for(lambda: begun >= STARTED, 10), f"{begun} threads began"
    finally:
        ours.on = False
        threading.Thread.start, threading.Thread._bootstrap_inner = start, inner
    return lines, result


def cycle(fire_at, name):
    assert k.login(url, userid, password, "", "").ok
    got = []
    call = lambda: got.append(made(NESTED[name]))
    finalized = None
    if how == "collector":
        gc.disable()
        finalized = weakref.ref(Finalized(call))
        fire = gc.collect
    else:
        fire = call
    try:
        return got, traced(fire_at, fire)
    finally:
        # One the row's position never reached is let go here, doing nothing: the collector
        # would otherwise run it wherever it next runs, on any thread, in another row's calls.
        left = finalized() if finalized else None
        if left is not None:
            left.call = lambda: None
            del left
            gc.collect()
        gc.enable()
        k.logout()


_, (lines, _) = cycle(0, "close")
print("lines", lines, flush=True)
every_line = positions == "all"
count = 6 if every_line else int(positions)
sample = sorted({max(1, round(i * lines / (count + 1))) for i in range(1, count + 1)})
for name in NESTED:
    for at in range(1, lines + 1) if every_line and name != "start" else sample:
        got, (_, (seconds, outer_got)) = cycle(at, name)
        for nested_seconds, nested_got in got:
            print("nested", name, at, "%.2f" % nested_seconds, nested_got, flush=True)
        print("outer", name, at, "%.2f" % seconds, outer_got, flush=True)
print("done", flush=True)
"""

# Three threads query one kind in a loop for a while, each its own product, with the collector's
# threshold at 1 and a finalizer that queries the same kind collected again and again, wherever the
# collector runs (inside the queries, the reply queues' code, the receive thread). Prints "answered <n> wrong <n>
# unanswered <n>" and "done".
COLLECTED_QUERIES = r"""
import gc, os, sys, threading, time
from korvex.korvex import Korvex

url, userid, password, seconds = sys.argv[1:5]
k = Korvex()
assert k.login(url, userid, password, "", "").ok
k.pelquin.timeoutinterval = 5
end = time.monotonic() + float(seconds)
counts = {"answered": 0, "wrong": 0, "unanswered": 0}


class Finalized:
    def __init__(self):
        self.me = self

    def __del__(self):
        try:
            k.pelquin.query_tick_data_trade("TXFC7")
        except RuntimeError:  # refused inside the lock code of a reply queue
            pass


def querying(product):
    while time.monotonic() < end:
        Finalized()
        r = k.pelquin.query_tick_data_trade(product)
        key = "unanswered" if not r.ok else "answered" if r.data.prodid == product else "wrong"
        counts[key] += 1


threads = [threading.Thread(target=querying, args=(p,)) for p in ("TXFA7", "MXFA7", "TXFB7")]
gc.set_threshold(1)
for t in threads:
    t.start()
for t in threads:
    t.join()
gc.set_threshold(700)
k.logout()
print(" ".join("%s %d" % kv for kv in counts.items()), flush=True)
print("done", flush=True)
"""

# Logins and logouts in a loop while code that Python runs on korvex's new threads, before
# korvex's own code begins there, calls korvex: a finalizer that the collector runs inside
# threading's start of the thread (the collector's threshold low, a thread of the application
# making cycles throughout), a threading.settrace hook or a threading.setprofile hook (each at its
# thread's first event). Each nested call prints "nested <seconds> <answer>"; each login "login
# <ok>"; "done" at the end.
IN_THREAD_STARTS = r"""
import gc, inspect, os, sys, threading, time
from korvex.korvex import Korvex

url, userid, password, how, call, rounds = sys.argv[1:7]
k = Korvex()
CALL = {"close": lambda: k.tessaly.close(), "logout": k.logout,
        "start": lambda: k.tessaly.start()}[call]


def line_of(function, text):
    source, first = inspect.getsourcelines(function)
    return first + next(i for i, line in enumerate(source) if text in line)


INNER, RUN = threading.Thread._bootstrap_inner.__code__, threading.Thread.run.__code__
RUN_LINE = line_of(threading.Thread._bootstrap_inner, "self.run()")
TARGET_LINE = line_of(threading.Thread.run, "self._target(")


def starting(frame):
    # Whether `frame` runs in threading's start of its thread, before the thread's target began
    # (at the target's own line it may have begun: left out).
    run_line = None
    while frame is not None:
        if frame.f_code is RUN:
            run_line = frame.f_lineno
        elif frame.f_code is INNER:
            return frame.f_lineno <= RUN_LINE if run_line is None else run_line < TARGET_LINE
        frame = frame.f_back
    return False


reached = []  # a nested call made


def nested():
    reached.append(True)
    began = time.monotonic()
    try:
        got = repr(CALL())
    except BaseException as e:
        got = "raised " + type(e).__name__ + ": " + str(e)
    os.write(1, ("nested %.2f %s\n" % (time.monotonic() - began, got)).encode())


class Finalized:
    # In a cycle: the collector runs its finalizer, on whichever thread it runs.
    def __init__(self):
        self.me = self

    def __del__(self):
        if starting(sys._getframe().f_back):
            nested()


def making_cycles():
    while True:
        Finalized()
        time.sleep(0.0002)


def first_event(frame, event, arg):
    # A hook of threading's, once per thread: it goes once it has made the call.
    (sys.settrace if how == "settrace" else sys.setprofile)(None)
    nested()


if how == "finalizer":
    threading.Thread(target=making_cycles, daemon=True).start()
    gc.set_threshold(5)
else:
    getattr(threading, how)(first_event)
# At least `rounds` rounds; more while no nested call was made (whether the collector runs on a
# starting thread is chance, slimmer on a loaded machine), for at most REACH_SECONDS.
REACH_SECONDS = 10
ran, deadline = 0, time.monotonic() + REACH_SECONDS
while ran < int(rounds) or not reached and time.monotonic() < deadline:
    os.write(1, ("login %s\n" % k.login(url, userid, password, "", "").ok).encode())
    k.logout()
    ran += 1
print("done", flush=True)
"""
