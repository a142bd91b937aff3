"""What the quote clients do alike, each behaviour once, run over a table of the clients: a
failure names the client. The futures clients (domestic and foreign) share most of it; what the
stock client shares with them too runs over all three rows."""

import threading
import time
from dataclasses import dataclass
from typing import Callable, Optional

import pytest

from korvex.core.error import Error
from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from korvex.quote.sdata import TickData
from korvex.quote.tessaly import Tessaly
from sim import quote as simq
from sim import stock as sims
from sim.quote import QuoteServer
from sim.stock import StockServer

from helpers import (WAIT, Recorder, asleep, at_once, bounded, eventually,
                     too_long_for_its_frame)
from quote_helpers import (close_in_callback, lasting_outage, log_text, quote_fixtures,
                           server_entry, start)

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")
FOREIGN_TRADE = simq.kind_block("P1", ["120", "4501.25", "3", "093001"])
ES = ("CME", "ES", "202703", "", "")            # exchange, symbol, ym, cp, strike
NQ = ("CME", "NQ", "202703", "", "")
NQ_CONTRACT = simq.contract_block("CME", "NQ", "202703", "", "", "100", "1")
TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]
REFUSAL = (False, Error.MSG011)
REFUSED_QUERY = (False, Error.MSG011, None)


LONG = "2" * 70000   # more than a frame's length field counts


def requests_of(cls):
    """The names of a quote client's snapshot queries and subscription calls."""
    return [name for name in dir(cls)
            if name.startswith(("query_", "subscribe", "unsubscribe", "sub_", "unsub_"))]


def foreign_package(*blocks):
    return simq.foreign_package(CONTRACT, blocks)


def foreign_reply(*packages):
    return simq.foreign_frame(simq.FHEAD_QUERY, packages)


@dataclass(frozen=True)
class QuoteClient:
    key: str
    cls: type
    server_class: type
    extra: dict
    # A new client: what it holds (`holds`, which gives `holds_nothing` then), and what it
    # refuses before its first start beside the server calls: (method, arguments, result), a
    # snapshot query's result as (its type's name, ok, error, data).
    holds: Callable
    holds_nothing: tuple
    refused: tuple
    # A snapshot query left unanswered (`slow_query`) and what on_error gets when it gives up;
    # its answer, arriving late (the frames `late_answer`, written one at a time), waits in the
    # reply queue `late_queue` (`late_kept` of them; none where a late answer is let go at
    # once); the next query of that queue (`ask_again`, answered by the server as `answer_next`
    # scripts it) gets data that `fresh` tells from the late one. The query lines of the log, in
    # order (`begins`), and the start of the line of the answer.
    slow_query: Callable
    timeout_report: str
    late_answer: tuple
    late_queue: str
    answer_next: Callable
    ask_again: Callable
    fresh: Callable
    begins: tuple
    response: str
    late_kept: int = 2
    # The futures clients only:
    outage_prefix: Optional[str] = None    # what the reports of a failing reconnect start with
    push_trades: Optional[Callable] = None  # pushes one frame of two trades, then one of a third
    subscriptions: Optional[Callable] = None  # what get_subscribe* says once it is closed
    trade_frames: Optional[Callable] = None  # the bytes of n frames of one trade each
    subscribe: Optional[Callable] = None   # subscribes one item
    registered: Optional[Callable] = None  # whether a server holds that item registered
    # what set_sever_by_name returns for an unknown and a known name
    switch_results: Optional[tuple] = None
    # Every request of the client with a text too long for its frame: (method, arguments, the
    # field the failure names, the length in bytes the body would have).
    too_long: tuple = ()


ORVANE_CALLBACKS = ("on_tick_data_trade", "on_tick_data_bid", "on_tick_data_offer",
                    "on_tick_data_implied", "on_tick_data_high_low", "on_tick_data_open_close",
                    "on_tick_data_settle")
ORVANE_QUEUES = ("tickdatatrade", "tickdatabid", "tickdataoffer", "tickdataimplied",
                 "tickdatahighlow", "tickdataopenclose", "tickdatasettle")
PELQUIN_HIGH_LOW = "query_tickdatahighlow productidTXFA4 "
ORVANE_HIGH_LOW = "query_tickdatahighlow exchangeCME symbolES ym202703 cp strike"
ORVANE_HIGH_LOW_NQ = "query_tickdatahighlow exchangeCME symbolNQ ym202703 cp strike"

ROWS = (
    QuoteClient(key="pelquin", cls=Pelquin, server_class=QuoteServer,
                extra=dict(pelqiun_max_reg_counts=10),
                holds=lambda c: (c.on_tick_data_trade, c.on_disonnected, c.on_error,
                                 c.i082_queue.empty(), c.i060_subscribes, c.i021_temp),
                holds_nothing=(None, None, None, True, [], None),
                refused=(("set_sever_by_name", ("main",), REFUSAL),
                         ("subscribe_high_low", ("TXFA4",), REFUSAL),
                         ("get_subscribe_trade_bid_offer", (), []),
                         ("get_subscribe_open", (), []),
                         ("query_tick_data_trade", ("TXFA4",),
                          ("DTickDataTradeResponse", *REFUSED_QUERY))),
                slow_query=lambda c: c.query_tick_data_high_low("TXFA4"),
                timeout_report="query_tickdatahighlow -timeout",
                late_answer=(simq.reply_piece("25", ["LATE", "1", "2", "3"]),
                             simq.reply_piece("25")),
                late_queue="i021_queue",
                answer_next=lambda server: server.answer(
                    "21", "TXFA4", [("25", ["TXFA4", "1", "2", "3"]), ("25", None)]),
                ask_again=lambda c: c.query_tick_data_high_low("TXFA4"),
                fresh=lambda data: data.prodid == "TXFA4",
                begins=(PELQUIN_HIGH_LOW + "begin",) * 2,
                response=PELQUIN_HIGH_LOW + "response",
                outage_prefix="linkwell_on_connected -Exception ",
                push_trades=lambda server: server.push([("21", TRADE), ("21", TRADE)]),
                subscriptions=lambda client: client.get_subscribe_highlow() == [],
                trade_frames=lambda n: simq.push_frame([("21", TRADE)]) * n,
                subscribe=lambda client: client.subscribe_trade_bid_offer("TXFA4"),
                registered=lambda server: server.registered.get(("20", "TXFA4")),
                switch_results=((False, "查無主機"), (True, "")),
                too_long=(*((name, ("I", LONG), "index", 70003)
                            if name.endswith("scribe_index_data")
                            else (name, (LONG,), "productid", 70003)
                            for name in requests_of(Pelquin)),
                          # kind "60", the kind as given, the index padded to 20 characters
                          ("subscribe_index_data", (LONG, "TSE001"), "kind", 70022))),
    QuoteClient(key="orvane", cls=Orvane, server_class=QuoteServer,
                extra=dict(orvnae_max_reg_counts=10),
                holds=lambda c: (list(vars(c))[:7], [getattr(c, n) for n in ORVANE_CALLBACKS],
                                 [(getattr(c, q + "_queue").empty(), getattr(c, q + "_temp"))
                                  for q in ORVANE_QUEUES], c.subscribes),
                holds_nothing=(["_usersettings", "_linkwell", "logger", "_enabled", "on_error",
                                "on_connected", "on_disonnected"], [None] * 7,
                               [(True, None)] * 7, []),
                refused=(("set_sever_by_name", ("main",), None),
                         ("get_subscribe", (), None),
                         ("subscribe", ES, REFUSAL), ("unsubscribe", ES, REFUSAL),
                         ("query_tick_data_settle", ES,
                          ("FTickDataSettleResponse", *REFUSED_QUERY))),
                slow_query=lambda c: c.query_tick_data_high_low(*NQ),
                timeout_report="query_tickdatahighlow -timeout",
                late_answer=(foreign_reply(simq.foreign_package(NQ_CONTRACT, [
                                 simq.kind_block("P5", ["1", "2"])]), simq.FOREIGN_END),),
                late_queue="tickdatahighlow_queue",
                late_kept=0,
                answer_next=lambda server: server.answer_foreign(ES, [[
                    foreign_package(simq.kind_block("P5", ["4510", "4490.75"])),
                    simq.FOREIGN_END]]),
                ask_again=lambda c: c.query_tick_data_high_low(
                    exchange="CME", symbol="ES", ym="202703", strike="", cp=""),
                fresh=lambda data: data.High == 4510.0,
                begins=(ORVANE_HIGH_LOW_NQ + "begin", ORVANE_HIGH_LOW + "begin"),
                response=ORVANE_HIGH_LOW + " response",
                outage_prefix="linkwell_on_message -Exception ",
                push_trades=lambda server: server.push_foreign(
                    [foreign_package(FOREIGN_TRADE, FOREIGN_TRADE),
                     foreign_package(FOREIGN_TRADE)]),
                subscriptions=lambda client: client.get_subscribe() is None,
                trade_frames=lambda n: simq.foreign_frame(
                    simq.FHEAD_REAL, [foreign_package(FOREIGN_TRADE)]) * n,
                subscribe=lambda client: client.subscribe(*ES),
                registered=lambda server: server.foreign_registered.get(ES),
                switch_results=(False, True),
                # "PT", exchange, symbol, ym, two empty fields, five separators
                too_long=tuple((name, ("CME", "ES", LONG, "", ""), "ym", 70012)
                               for name in requests_of(Orvane))),
)

TESSALY = QuoteClient(
    key="tessaly", cls=Tessaly, server_class=StockServer, extra={},
    holds=lambda c: (c._enabled, c.subscribes, c.base_data_queue.empty(),
                     c.index_data_queue is Tessaly().index_data_queue),
    holds_nothing=(False, [], True, False),
    refused=(("set_sever_by_name", ("main",), None),
             ("get_subscribe", (), None),
             ("sub_index", ("IX0001",), REFUSAL),
             ("query_otc_tick_data", ("6488",), ("TickDataResponse", *REFUSED_QUERY))),
    slow_query=lambda c: c.query_otc_tick_data("6488"),
    timeout_report="query_otc_tick_data -timeout",
    late_answer=(sims.reply([("27", ["6488", "093000", "1"])]),),
    late_queue="tick_data_queue",   # the listed twin asks next: they share the queue
    answer_next=lambda server: server.answer(0x06, "2330", [("6", TICK)]),
    ask_again=lambda c: c.query_tick_data("2330"),
    fresh=lambda data: data == TickData(TICK),
    begins=("query_otc_tick_data item6488 begin", "query_tick_data item2330 begin"),
    response="query_tick_data item2330  response",
    too_long=tuple((name, (LONG,), "item", 70003) for name in requests_of(Tessaly)))
ALL = ROWS + (TESSALY,)
every_client = pytest.mark.parametrize("row", ALL, ids=[r.key for r in ALL])

row, server, settings, client = quote_fixtures(*ROWS)


def log_messages(row, client, tmp_path):
    """The client's log without time stamps and without the lines of each connect; closing
    the client flushes it."""
    lines = [line.split(" ", 2)[2]
             for line in log_text(client, tmp_path, f"{row.key}.txt").splitlines()]
    return [line for line in lines if line != "recv connected"]


def answered(result):
    """A result as compared: a snapshot query's as (its type's name, ok, error, data)."""
    if hasattr(result, "ok"):
        return (type(result).__name__, result.ok, result.error, result.data)
    return result


@every_client
def test_unstarted_client_refuses_and_holds_nothing(row, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    c = row.cls()
    assert (c.timeoutinterval, c.last_disconnect_seconds, c.last_disconnect_status) == \
        (30, 0, False)
    assert row.holds(c) == row.holds_nothing
    calls = (("get_current_server", (), REFUSAL), ("get_server_list", (), REFUSAL)) + row.refused
    for on_error in (None, Recorder()):
        c.on_error = on_error
        got = [(name, answered(getattr(c, name)(*args))) for name, args, _ in calls]
        assert got == [(name, result) for name, _, result in calls]
    # each refusal is reported, a subscription list is read without one
    reported = [name for name, _, _ in calls if not name.startswith("get_subscribe")]
    assert c.on_error.calls == [Error.MSG011] * len(reported)
    c._connect()
    c.close()
    c.close()
    assert not (tmp_path / "logs").exists()


@every_client
def test_query_timeout_and_a_late_answer_is_never_returned(row, client, server, tmp_path):
    start(client, server)
    client.timeoutinterval = 0.3
    for _ in range(2):
        r = row.slow_query(client)
        assert (r.ok, r.error, r.data) == (False, "timeout", None)
    assert client.on_error.calls == [row.timeout_report] * 2
    # The answers of the two queries that gave up arrive late; the next query of their queue
    # gets the answer to itself.
    for _ in range(2):
        for frame in row.late_answer:
            server.send(frame)
    eventually(lambda: getattr(client, row.late_queue).qsize() == row.late_kept)
    row.answer_next(server)
    client.timeoutinterval = WAIT
    r = row.ask_again(client)
    assert r.ok and row.fresh(r.data), r
    assert getattr(client, row.late_queue).empty()
    lines = log_messages(row, client, tmp_path)
    assert lines.count(row.timeout_report) == 2
    assert [line for line in lines if line.endswith("begin")] == [row.begins[0], *row.begins]
    assert any(line.startswith(row.response) for line in lines)


def test_disconnect_report_rule(row, client, settings, server):
    # The first failure of the client's life is reported at once; the outage as a whole once
    # its interval has passed; nothing further while it lasts.
    errors = lasting_outage(client, settings, server)
    assert errors.calls[0].startswith(row.outage_prefix)
    assert client.last_disconnect_status is True
    reported = len(errors.calls)
    seen = len(client.on_disonnected.wait(1))
    client.on_disonnected.wait(seen + 4)
    assert len(errors.calls) == reported          # nothing more while the outage lasts
    assert errors.calls[-1] == "disconnected" and errors.calls.count("disconnected") == 1
    assert all(c.startswith(row.outage_prefix) for c in errors.calls[:-1])

    server.resume()
    client.on_connected.wait(2)
    assert client.last_disconnect_status is False
    # The client is connected once the handshake is done, which can be before the server has
    # taken the connection from its backlog; a drop before that would close nothing.
    server.wait_for(lambda: server.connects >= 2)
    # A short outage after the connect is not reported.
    client.on_disonnected.calls.clear()
    settings.intervalSeconds = 30
    before = len(client.on_error.calls)
    server.drop()
    client.on_connected.wait(3)
    assert len(client.on_error.calls) == before


def test_close_from_inside_a_callback(row, client, server):
    calls = close_in_callback(client, server, lambda: row.push_trades(server))
    assert len(calls) == 1          # nothing is delivered once the client is closed
    server.wait_for(lambda: not server.connections)
    assert client.on_error.calls == []
    assert row.subscriptions(client)


def test_a_callback_changed_between_two_frames_takes_their_next_one(row, client, server):
    # Frames written at once, so that they arrive in one run: each callback hands the next
    # frames to another, set on the object, then on the class (the object's own deleted), then
    # on another class (the object's __class__ reassigned), then on the object again by another
    # thread while this one waits for it.
    cls, got, done = type(client), [], threading.Event()
    absent = object()
    own = cls.__dict__.get("on_tick_data_trade", absent)

    class OnClass:  # no method: the class gives it as it is
        def __init__(self, name, then=None):
            self.name, self.then = name, then

        def __call__(self, record):
            got.append(self.name)
            if self.then:
                self.then()

    def fifth(record):
        got.append("fifth")
        if len(got) == 6:
            done.set()

    def from_another_thread():
        setter = threading.Thread(target=setattr, args=(client, "on_tick_data_trade", fifth))
        setter.start()
        setter.join()

    class Other(cls):
        on_tick_data_trade = OnClass("fourth", then=from_another_thread)

    def first(record):
        got.append("first")
        client.on_tick_data_trade = second

    def second(record):
        got.append("second")
        del client.on_tick_data_trade
        cls.on_tick_data_trade = OnClass("third", then=lambda: setattr(client, "__class__", Other))

    client.on_tick_data_trade = first
    start(client, server)
    try:
        server.send(row.trade_frames(6))
        assert done.wait(WAIT), got
    finally:
        client.__class__ = cls
        if own is absent:
            del cls.on_tick_data_trade
        else:
            cls.on_tick_data_trade = own
    assert got == ["first", "second", "third", "fourth", "fifth", "fifth"]


def test_start_without_entitlement_or_server(row, client, settings, server, tmp_path):
    setattr(settings, f"auth_{row.key}", False)
    client.start()
    assert client._linkwell is not None and not client._linkwell.connected
    assert client.get_current_server() == (False, Error.MSG011)
    assert client.on_error.calls == [Error.MSG011]

    setattr(settings, f"auth_{row.key}", True)
    setattr(settings, f"{row.key}_default_serverip", None)
    client.on_error = Recorder()
    client.on_connected = Recorder()
    client.start()
    assert client.on_error.calls == ["不允許連線"]
    assert client.get_current_server() == (None, server.port)
    assert client.set_sever_by_name("main") == row.switch_results[1]
    client.on_connected.wait()
    server.wait_for(lambda: server.connects == 1)
    assert log_messages(row, client, tmp_path) == [
        "不允許連線", "set_severbyname main begin",
        f"connecting to server 127.0.0.1 {server.port}", "set_severbyname OK"]


def test_failed_application_callbacks_go_to_on_error(client, server):
    boom = RuntimeError("app failed")

    def fail():
        raise boom

    client.on_connected = fail
    client.start()
    server.wait_for(lambda: server.connects >= 1)
    assert client.on_error.wait(1) == [boom]
    # The guard itself: an unset callback is skipped, further arguments are passed on.
    got = []
    assert client._callback(None) is None
    assert client._callback(lambda *a: got.append(a), 1, "b") is None
    assert got == [(1, "b")]


def test_server_switch_leaves_one_connection_to_the_new_server(row, client, settings, server,
                                                              tmp_path):
    servers = getattr(settings, f"{row.key}_server_list")
    refused, switched = row.switch_results
    with QuoteServer() as other:
        servers["backup"] = server_entry("backup", other.port)
        start(client, server)
        row.subscribe(client)
        assert client.get_current_server() == ("127.0.0.1", server.port)
        assert client.get_server_list() is servers
        for name in ("nowhere", "backup "):    # names are not trimmed
            assert client.set_sever_by_name(name) == refused
        assert client.on_error.calls == ["查無主機"] * 2
        assert client.get_current_server() == ("127.0.0.1", server.port)

        assert client.set_sever_by_name("backup") == switched
        other.wait_for(lambda: row.registered(other))    # the subscription moved with it
        client.on_connected.wait(2)
        server.wait_for(lambda: not server.connections)
        assert len(other.connections) == 1
        assert client.get_current_server() == ("127.0.0.1", other.port)
        lines = log_messages(row, client, tmp_path)
    switch = lines.index("set_severbyname backup begin")
    assert lines[switch - 2:switch] == ["set_severbyname nowhere begin",
                                        "set_severbyname backup  begin"]
    assert lines[switch + 1:switch + 3] == [f"connecting to server 127.0.0.1 {other.port}",
                                            "set_severbyname OK"]


@pytest.mark.parametrize("row, method, args, field, body", [
    pytest.param(row, *case, id=f"{row.key}-{case[0]}-{case[2]}")
    for row in ALL for case in row.too_long])
def test_a_text_too_long_for_its_frame_is_named(row, method, args, field, body, client, server):
    # The frame's length field cannot count the body: the request fails as any error of its
    # kind does, reported and answered, naming the field; nothing is written, and the client
    # goes on.
    start(client, server)
    before = len(server.received)
    text = too_long_for_its_frame(field, body)
    got = getattr(client, method)(*args)
    if isinstance(got, tuple):
        assert got[0] is False and got[1].endswith(" " + text), got
    else:
        assert (got.ok, type(got.error), str(got.error), got.data) == \
            (False, ValueError, text, None)
    [report] = client.on_error.calls
    assert report.endswith(" -Exception " + text), report
    assert len(server.received) == before
    row.answer_next(server)
    assert row.fresh(row.ask_again(client).data)


# ---- waits that end with their connection ---------------------------------------------------

# Each client's subscription, and the first words of its failure.
SUBSCRIPTIONS = {"pelquin": (lambda c: c.subscribe_trade_bid_offer("TXFA4"), "註冊發生失敗 "),
                 "orvane": (lambda c: c.subscribe(*ES), "註冊商品發生失敗 "),
                 "tessaly": (lambda c: c.sub_index("IX0001"), "註冊商品發生失敗 ")}


@every_client
def test_a_query_whose_connection_drops_ends_at_once_and_frees_its_turn(row, client, server):
    # The broker reads the query and drops the connection without answering: the query ends as
    # one made while the connection is down, long before its 30 s, and the next query of its
    # kind goes out on the new connection and is answered at once.
    start(client, server)
    assert client.timeoutinterval == 30
    server.drop_queries = 1
    r, took = bounded(lambda: row.slow_query(client))
    assert (r.ok, r.error, r.data) == (False, Error.MSG014, None) and took < 2.0, (r, took)
    assert Error.MSG014 in client.on_error.calls and row.timeout_report not in \
        client.on_error.calls
    client.on_connected.wait(2)
    row.answer_next(server)
    r, took = bounded(lambda: row.ask_again(client))
    assert r.ok and row.fresh(r.data) and took < 2.0, (r, took)


@every_client
def test_queries_of_several_threads_across_a_drop_are_answered_or_refused(row, client, server):
    # Queries of one kind take turns; the first one read is answered by a drop. Each ends at
    # once, answered or refused as made while the connection is down, none written on a
    # connection that was replaced while it waited for its turn.
    start(client, server)
    row.answer_next(server)
    server.drop_queries = 1

    def ask():
        begun = time.monotonic()
        r = row.ask_again(client)
        return (r.ok and row.fresh(r.data)) or r.error, time.monotonic() - begun

    got = at_once(ask, threads=4, each=3)
    assert len(got) == 12 and all(a in (True, Error.MSG014) for a, _ in got), got
    assert Error.MSG014 in [a for a, _ in got] and max(t for _, t in got) < 3.0, got
    client.on_connected.wait(2)
    r, took = bounded(lambda: row.ask_again(client))
    assert r.ok and row.fresh(r.data) and took < 2.0, (r, took)


@pytest.mark.parametrize("row", [ROWS[0], TESSALY], ids=["pelquin", "tessaly"])
def test_a_query_queued_behind_one_whose_connection_was_replaced_is_answered_on_the_new_one(
        row, client, server):
    # A query of one kind waits for its turn behind one the broker leaves unanswered; then the
    # application replaces the connection. The first ends as made while the connection is down;
    # the second takes the connection of its turn, the new one, and is answered there.
    start(client, server)
    got, queued = [], []
    first = threading.Thread(target=lambda: got.append(("first", row.slow_query(client))))

    def second():
        queued.append(threading.get_native_id())
        got.append(("second", row.ask_again(client)))

    first.start()
    server.wait_for(lambda: len(server.requests()) == 1)
    row.answer_next(server)
    waiting = threading.Thread(target=second)
    waiting.start()
    eventually(lambda: queued)
    assert asleep(f"/proc/self/task/{queued[0]}")   # in its wait for the turn
    client.set_sever_by_name("main")
    for t in (first, waiting):
        t.join(WAIT)
    answers = dict(got)
    assert (answers["first"].ok, answers["first"].error) == (False, Error.MSG014), got
    assert answers["second"].ok and row.fresh(answers["second"].data), got


@every_client
def test_between_reconnect_attempts_requests_say_not_connected(row, client, server, tmp_path):
    # While the client waits between attempts, a subscription fails with its own words and the
    # not-connected text (never a socket's errno), and a query is refused with it.
    start(client, server)
    server.refuse()
    server.drop()
    eventually(lambda: not client._linkwell.connected)
    subscribe, failure = SUBSCRIPTIONS[row.key]
    assert subscribe(client) == (False, failure + Error.MSG014)
    r = row.slow_query(client)
    assert (r.ok, r.error) == (False, Error.MSG014)
    assert Error.MSG014 in client.on_error.calls


@every_client
def test_a_reconnect_of_the_application_announces_a_new_socket(row, client, server):
    # The application's own reconnect replaces a connection already announced: on_connected comes
    # again with no on_disonnected between, and the session's socket read inside it is another.
    client.on_disonnected = Recorder()
    start(client, server)
    first = client._linkwell.socket
    sockets = []
    client.on_connected = Recorder(action=lambda: sockets.append(client._linkwell.socket))
    assert client.set_sever_by_name("main") in (True, (True, ""))
    client.on_connected.wait()
    assert sockets[0] is not first and client.on_disonnected.calls == []
