"""What the README says, shown through the public API: the files it names are there; an order's
note is not sent but logged; what a failure's text names; a logout leaves the account
clients their settings; what counts as no server address; a logout belongs in a `finally`,
not in `atexit`, where only a Ctrl-C lets it run; what a worker process may do; which numbers
of an amendment are checked; each family's spelling of its disconnect callback; the demo's
options listed before any set-up."""

import multiprocessing
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

from korvex.core.sign import Sign

from facade_helpers import broker, facade, log_in, session, workdir  # noqa: F401
from helpers import WAIT, Recorder, forks_beside_threads
from scenario_helpers import LIMIT, ROOT, child_env, scenario_process
from sim.broker import PASSWORD, USERID

README = (ROOT / "README.md").read_text(encoding="utf-8")
# The checkout's top folders that the README's paths start from; build/ and logs/ are made by
# runs, and a path with "<", "*" or an upper-case placeholder is a pattern.
TOP = ("src/", "scripts/", "sim/", "tests/", "fuzz/", "bench/", "demo/", ".ci/")


def test_the_files_the_readme_names_are_there():
    named = {p for p in re.findall(r"`([^`\s]+)`", README)
             if p.startswith(TOP) and not re.search(r"[<*]|NAME|\.X", p)}
    assert len(named) > 50
    assert sorted(p for p in named if not (ROOT / p).exists()) == []


def test_an_order_note_is_not_sent_and_comes_back_in_the_result(workdir):  # noqa: F811
    """The note takes any length, for it never goes out, and the client's log holds it in full;
    a field that goes out is held to what the frame carries, and named as the order calls it."""
    from korvex.korvex import Korvex
    from korvex.trade.mondrel import DOrderObject
    from sim.whole import WholeBroker

    note = "n" * 70_000
    k = Korvex()
    k.kelmark.on_connected = Recorder()
    with WholeBroker(tick_rate=0) as sim:
        try:
            assert k.login(sim.url, sim.userid, sim.password, "", "").ok
            k.kelmark.on_connected.wait()
            order = dict(actno="1234567", productid="TXFA7", bs="B", ordertype="L", price=100,
                         orderqty=1, ordercondition="R", opencloseflag="0")
            sent = k.kelmark.order(DOrderObject(note=note, **order))
            assert (sent.issend, sent.note) == (True, note)
            [request] = sim.servers["kelmark"].wait_requests(1)
            assert request.fields["note"] == "" and len(request.raw_body) < 1000
            refused = k.kelmark.order(DOrderObject(subactno=note, **order))
            assert (refused.issend, refused.errorcode) == (False, "MSG016")
            assert "field 'subactno' is too long" in refused.errormsg
        finally:
            k.logout()
    logged = (workdir / "logs" / "kelmark.txt").read_text(encoding="utf-8")
    assert f"note='{note}'" in logged


def test_a_failure_names_the_parameter_and_a_refusal_keeps_its_words(facade):  # noqa: F811
    """A text the method cannot encode is named behind the refusal's own words; the broker's
    words name the field the parameter went out as."""
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password), names=("pelquin",))
        ok, text = k.pelquin.subscribe_open("\ud800")
        assert not ok and text.startswith("註冊發生失敗 ")
        assert text.endswith("surrogates not allowed in productid")
        answer = k.kelmark.query_reply("1234567", "abc", "", "", "", "")
        assert answer.error == "HTTP status 400: maxcount 'abc' is not a number of rows"


# What the README says raises for a value of the wrong kind: (call, the exception).
RAISED = [
    (lambda k: k.tessaly.sub_stock(5),
     TypeError("Argument 'item' has incorrect type (expected str, got int)")),
    (lambda k: k.orvane.unsubscribe("CME", "ES", "202703", "", 5),
     TypeError("Argument 'strike' has incorrect type (expected str, got int)")),
    (lambda k: Sign().sign("A123456789", 5, "user.p12", ""),
     TypeError("text must be str, not int")),
    (lambda k: k.pelquin.set_sever_by_name([]),
     TypeError("servername must be a server name (str), not list")),
    (lambda k: k.purnell.set_sever_by_name({}),
     TypeError("servername must be a server name (str), not dict")),
    (lambda k: k.tessaly.set_sever_by_name("\ud800"),
     UnicodeEncodeError("utf-8", "\ud800", 0, 1, "surrogates not allowed in servername")),
]


def test_a_value_of_the_wrong_kind_raises_where_the_readme_says(facade):  # noqa: F811
    from sim.whole import WholeBroker

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password))
        raised = []
        for call, _ in RAISED:
            try:
                raised.append(call(k))
            except Exception as e:
                raised.append(e)
    assert [(type(e), str(e)) for e in raised] == [(type(e), str(e)) for _, e in RAISED]


def test_a_logout_leaves_the_account_clients_their_settings(session, broker):  # noqa: F811
    k = session.k
    assert session.login(broker).ok
    k.logout()
    assert (k.login_status_flag, k._usersettings) == (False, None)
    with pytest.raises(AttributeError, match="has no settings"):
        k.pelquin.start()
    for client, query in (("purnell", lambda c: c.get_margin("1234567", "TWD")),
                          ("halbrook", lambda c: c.get_margin("1234567"))):
        c = getattr(k, client)
        assert query(c).ok is False  # closed by the logout
        c.start()
        answer = query(c)
        assert answer.ok is True and answer.data, (client, answer)
    assert k.login_status_flag is False


def test_no_address_is_none_an_empty_one_is_this_machine(session, broker):  # noqa: F811
    """An address of None: "不允許連線", and the client never connects. An empty address: the
    client connects, to this machine."""
    from sim.quote import QuoteServer

    k = session.k
    with QuoteServer() as server:
        for address, told in ((None, ["pelquin_on_error 不允許連線"]), ("", [])):
            broker.profile.update(pelquin_default_serverip=address,
                                  pelquin_default_serverport=server.port)
            k.pelquin.on_connected = Recorder()
            session.reports.clear()
            assert session.login(broker).ok
            assert [r for r in session.reports if r.startswith("pelquin")] == told
            assert k.pelquin._enabled is True
            if address is None:
                assert server.connections == []
            else:
                k.pelquin.on_connected.wait()
                # The client is told once its connect completes, which may be before the server
                # has taken the connection.
                server.wait_for(lambda: len(server.connections) == 1)
            k.logout()


# A script that logs in and ends, its logout registered with atexit or made in a finally; it
# takes Ctrl-C as at a terminal, also where the suite was started with SIGINT ignored.
AT_THE_END = """
import atexit, signal, sys, threading
from korvex.korvex import Korvex

signal.signal(signal.SIGINT, signal.default_int_handler)

url, userid, password, where = sys.argv[1:]
k = Korvex()
up = threading.Event()
k.pelquin.on_connected = up.set

def log_out():
    print("logout ran", flush=True)
    k.logout()

if where == "atexit":
    atexit.register(log_out)
try:
    assert k.login(url, userid, password, "", "").ok and up.wait(10)
    left = [t.name for t in threading.enumerate()
            if not t.daemon and t is not threading.main_thread()]
    print("the script ends, threads:", *left, flush=True)
finally:
    if where == "finally":
        log_out()
"""
# How long a script that ended must still be running to count as held by the threads.
HELD = 2.0


def lines_of(process):
    """A queue of the process's output lines, read on a thread of their own; None at its end."""
    lines = queue.Queue()

    def read():
        for line in process.stdout:
            lines.put(line.rstrip("\n"))
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    return lines


def until_line(lines, start):
    while True:
        line = lines.get(timeout=LIMIT)
        assert line is not None, f"no line starting {start!r}"
        if line.startswith(start):
            return line


@pytest.mark.parametrize("where", ["atexit", "finally"])
def test_a_logout_in_atexit_runs_at_the_end_of_a_script_only_after_ctrl_c(where, tmp_path):
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as sim:
        process = scenario_process(AT_THE_END, sim.url, sim.userid, sim.password, where,
                                   cwd=tmp_path)
        try:
            lines = lines_of(process)
            ended = until_line(lines, "the script ends")
            assert "linkwell" in ended  # korvex's connection threads, still running
            if where == "finally":
                assert until_line(lines, "logout ran")
                assert process.wait(timeout=LIMIT) == 0
                return
            # Python waits for those threads before it runs the atexit callbacks: the process
            # goes on, and the logout does not come.
            with pytest.raises(subprocess.TimeoutExpired):
                process.wait(timeout=HELD)
            assert lines.empty()
            # A Ctrl-C ends that wait: the atexit callbacks run, and the logout lets the process
            # end.
            process.send_signal(signal.SIGINT)
            assert until_line(lines, "logout ran")
            assert process.wait(timeout=LIMIT) == 0
            assert "KeyboardInterrupt" in process.stderr.read()
        finally:
            process.kill()
            process.wait(timeout=WAIT)
        assert lines.get(timeout=WAIT) is None  # nothing came after the logout


def spawned_worker(url, userid, password, results):
    """A worker of the spawn start method: a new interpreter, with a Korvex of its own."""
    from korvex.korvex import Korvex

    k = Korvex()
    try:
        results.put(k.login(url, userid, password, "", "").ok)
    finally:
        k.logout()


def forked_worker(k, results):
    """A forked worker's query through the parent's logged-in Korvex."""
    try:
        results.put(("answered", k.pelquin.query_tick_data_trade("TXFA7").ok))
    except RuntimeError as e:
        results.put(("refused", str(e)))


def worker_result(method, target, *args):
    context = multiprocessing.get_context(method)
    results = context.Queue()
    process = context.Process(target=target, args=(*args, results))
    process.start()
    try:
        return results.get(timeout=LIMIT)
    finally:
        process.join(LIMIT)
        if process.is_alive():
            process.kill()
            process.join()


@forks_beside_threads
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_a_worker_process_refuses_the_parents_login_and_makes_its_own(workdir):  # noqa: F811
    """A forked worker is refused the parent's clients in the words the README quotes; a worker
    of the spawn start method logs in with a Korvex of its own while the parent is logged in."""
    from korvex.korvex import Korvex
    from sim.whole import WholeBroker

    quoted = re.search(r'raises RuntimeError at once \("([^"]+)"\)', README).group(1)
    pattern = re.escape(re.sub(r"\s+", " ", quoted)).replace(re.escape("..."), r"\d+")
    with WholeBroker(tick_rate=0) as sim:
        k = Korvex()
        k.pelquin.on_connected = Recorder()
        try:
            assert k.login(sim.url, sim.userid, sim.password, "", "").ok
            k.pelquin.on_connected.wait()
            kind, text = worker_result("fork", forked_worker, k)
            assert kind == "refused" and re.fullmatch(pattern, text), text
            assert worker_result("spawn", spawned_worker, sim.url, sim.userid, sim.password)
            assert k.pelquin.query_tick_data_trade("TXFA7").ok
        finally:
            k.logout()


# Amendments of a kept order with one number replaced: (client, kind, field, value, whether it
# goes out). A kind checks the numbers it sends and leaves the others unread.
AMENDED_NUMBERS = [
    ("kelmark", "m", "orderqty", float("nan"), True),  # a change sends the kept order's quantity
    ("kelmark", "m", "orderqty", 2**60, True),
    ("kelmark", "4", "price", "abc", True),  # a cancel sends the kept order's terms
    ("kelmark", "5", "price", float("nan"), True),
    ("kelmark", "5", "orderqty", "abc", False),
    ("kelmark", "m", "price", "abc", False),
    ("brostel", "m", "orderqty", True, True),
    ("brostel", "4", "stopprice", "abc", False),  # sent with every kind
]


def test_an_amendment_checks_the_numbers_its_kind_sends(facade):  # noqa: F811
    from sim.whole import WholeBroker

    from test_argument_errors import good_order, replacement

    k = facade
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password), names=("kelmark", "brostel"))
        kept = {}
        for client in ("kelmark", "brostel"):
            c = getattr(k, client)
            c.on_reply = Recorder()
            assert c.order(good_order(client)).issend
            kept[client] = c.on_reply.wait(1)[0]
        went = []
        for client, kind, field, value, _ in AMENDED_NUMBERS:
            amendment = replacement(client, kept[client].orderno, replacetype=kind, price=99,
                                    orderqty=1, ordertype="L", ordercondition="R")
            setattr(amendment, field, value)
            result = getattr(k, client).replace_order(amendment)
            went.append(result.issend)
            if not result.issend:
                assert f"field '{field}' holds {value!r}" in result.errormsg
        assert went == [goes for *_, goes in AMENDED_NUMBERS]
        # The change with a quantity NaN went out with the kept order's.
        change = sim.servers["kelmark"].wait_requests(2)[1].fields
        assert (change["exectype"], change["orderqty"]) == ("m", str(kept["kelmark"].orderqty))


def test_each_family_calls_its_own_spelling_of_the_disconnect_callback(facade):  # noqa: F811
    """The TCP clients call `on_disonnected`, the account clients `on_disconnected`; the other
    spelling is an attribute that nothing calls."""
    from sim.http import Reply
    from sim.whole import WholeBroker

    k = facade
    spellings = ("on_disonnected", "on_disconnected")
    clients = ("pelquin", "purnell", "halbrook")
    with WholeBroker(tick_rate=0) as sim:
        log_in(k, (sim.url, sim.userid, sim.password), names=("pelquin",))
        for client in clients:
            for name in spellings:
                setattr(getattr(k, client), name, Recorder())
        sim.servers["pelquin"].drop()
        k.pelquin.on_disonnected.wait()
        sim.broker.http.route("/WS_GetJson", Reply.text("down", 503))
        for client in ("purnell", "halbrook"):
            getattr(k, client).start()  # its connection test fails
        called = {(client, name): bool(getattr(getattr(k, client), name).calls)
                  for client in clients for name in spellings}
    assert called == {("pelquin", "on_disonnected"): True, ("pelquin", "on_disconnected"): False,
                      ("purnell", "on_disonnected"): False, ("purnell", "on_disconnected"): True,
                      ("halbrook", "on_disonnected"): False, ("halbrook", "on_disconnected"): True}


def test_the_demo_lists_its_options_before_any_set_up(tmp_path):
    """`scripts/demo.sh --help` in a checkout whose set-up would fail, without korvex or the
    simulated broker to import: the options, at once."""
    for part in ("scripts/demo.sh", "demo"):
        copy = shutil.copytree if (ROOT / part).is_dir() else shutil.copy
        (tmp_path / part).parent.mkdir(parents=True, exist_ok=True)
        copy(ROOT / part, tmp_path / part)
    (tmp_path / "scripts" / "setup.sh").write_text("echo set-up ran; exit 3\n")
    run = subprocess.run(["bash", str(tmp_path / "scripts" / "demo.sh"), "--help"],
                         capture_output=True, text=True, timeout=LIMIT)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.startswith("usage: demo.py [-h] [--no-pause]")


def test_an_applications_own_http_client_ends_at_its_own_limit(session, broker):  # noqa: F811
    """An HttpClient the application makes belongs to no client: a logout while its request
    waits leaves the request to the client's own `timeout`."""
    from korvex.core.httpclient import HttpClient

    assert session.login(broker).ok
    arrived, release = threading.Event(), threading.Event()
    answer = broker.http.routes["/WS_GetJson"]

    def held(request):
        arrived.set()
        release.wait(WAIT)
        return answer(request)

    broker.http.route("/WS_GetJson", held)
    client = HttpClient(broker.url, "/WS_GetJson")
    client.timeout = 4
    logged_out = threading.Event()

    def log_out():
        if arrived.wait(WAIT):
            session.k.logout()
            logged_out.set()

    ender = threading.Thread(target=log_out)
    ender.start()
    try:
        begun = time.monotonic()
        reply = client.post("", {"a": "b"})
        took = time.monotonic() - begun
        out_first = logged_out.is_set()
    finally:
        release.set()
        ender.join(WAIT)
    assert (reply.ok, "timed out" in reply.errormessage, out_first) == (False, True, True), reply
    assert took >= 3.9, took


# A logged-in application forks on its main thread: (status, what the parent read from the child).
FORKS = """
import os, sys
from korvex.korvex import Korvex

url, userid, password = sys.argv[1:]
k = Korvex()
assert k.login(url, userid, password, "", "").ok
r, w = os.pipe()
try:
    pid = os.fork()
    if pid == 0:
        os.write(w, b"child")
        os._exit(0)
    os.close(w)
    print("forked", os.waitpid(pid, 0)[1], os.read(r, 10).decode(), flush=True)
finally:
    k.logout()
"""


@pytest.mark.skipif(not (3, 12) <= sys.version_info[:2] <= (3, 13),
                    reason="the interpreter warns at a fork with threads from 3.12")
def test_a_fork_with_korvexs_threads_is_warned_of_and_goes_on_under_w_error(broker):  # noqa: F811
    """The connection threads are the interpreter's threads: the fork is warned of in the
    parent; `-W error` makes the warning an error that os.fork() drops: the fork goes on."""
    ran = {}
    for flag in ("always::DeprecationWarning", "error"):
        ran[flag] = subprocess.run(
            [sys.executable, "-W", flag, "-c", FORKS, broker.url, USERID, PASSWORD],
            cwd=ROOT, env=child_env(), capture_output=True, text=True, timeout=LIMIT)
    warned, erred = ran["always::DeprecationWarning"], ran["error"]
    for run in (warned, erred):
        assert (run.returncode, run.stdout.splitlines()[-1:]) == (0, ["forked 0 child"]), run
    assert re.search(r"DeprecationWarning: This process \(pid=\d+\) is multi-threaded, use of "
                     r"fork\(\) may lead to deadlocks in the child", warned.stderr), warned.stderr
    assert erred.stderr == ""
