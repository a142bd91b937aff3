"""The foreign futures quote client against the simulated quote server; what it does alike
with the other quote clients is in test_quote_clients.py."""

import threading

import pytest

from korvex.core.error import Error
from korvex.quote.orvane import Format, Orvane
from korvex.quote.veltrix import (FContract, FTickDataBid, FTickDataHighLow, FTickDataImplied,
                                  FTickDataOffer, FTickDataOpenclose, FTickDataSettle,
                                  FTickDataTrade)
from sim import quote as simq
from sim.quote import QuoteServer

from helpers import WAIT, Recorder, at_once, eventually
from quote_helpers import client_fixtures, log_text, logged_in, start

ES = ("CME", "ES", "202703", "", "")            # exchange, symbol, ym, cp, strike
CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")
LEVELS = [v for level in range(1, 11) for v in (f"45{level:02}.25", str(level))]
BLOCKS = {   # kind code -> fields after the code
    "P1": ["120", "4501.25", "3", "093001"], "P2": LEVELS, "P3": LEVELS,
    "P4": ["4500.5", "7", "4501", "8"], "P5": ["4510", "4490.75"], "P6": ["4495", "4505"],
    "P7": ["4499", "4502.5"]}
RECORDS = {"P1": FTickDataTrade, "P2": FTickDataBid, "P3": FTickDataOffer,
           "P4": FTickDataImplied, "P5": FTickDataHighLow, "P6": FTickDataOpenclose,
           "P7": FTickDataSettle}
CALLBACKS = {"P1": "on_tick_data_trade", "P2": "on_tick_data_bid", "P3": "on_tick_data_offer",
             "P4": "on_tick_data_implied", "P5": "on_tick_data_high_low",
             "P6": "on_tick_data_open_close", "P7": "on_tick_data_settle"}


def block(code, fields=None):
    return simq.kind_block(code, BLOCKS[code] if fields is None else fields)


def package(*blocks, contract=CONTRACT):
    return simq.foreign_package(contract, blocks)


def expected(code, fields=None, contract=CONTRACT):
    """The record the constructor builds from the same block: what the client must deliver."""
    c = contract.split(simq.SPLIT)
    key = FContract(c[0], c[1], c[2], c[3], c[4], c[5], c[6])
    return vars(RECORDS[code](key, [code] + (BLOCKS[code] if fields is None else fields)))


server, settings, client = client_fixtures(QuoteServer, Orvane, "orvane", orvnae_max_reg_counts=10)


def log_lines(client, tmp_path):
    """The client's log messages without time stamps; closing the client flushes it."""
    return [line.split(" ", 2)[2]
            for line in log_text(client, tmp_path, "orvane.txt").splitlines()]


def foreign_requests(server, head=None):
    return [r for r in server.requests(head) if isinstance(r, simq.ForeignRequest)]


# ---- codes ----------------------------------------------------------------------------------

def test_kind_table():
    assert [Format.TICKDATATRADE, Format.TICKDATABID, Format.TICKDATAOFFER,
            Format.TICKDATAIMPLIED, Format.TICKDATAHIGHLOW, Format.TICKDATAOPENCLOSE,
            Format.TICKDATASETTLE] == ["P1", "P2", "P3", "P4", "P5", "P6", "P7"]
    assert Format.I020_HEAD == {"21", "51"} and Format.I060_HEAD == {"15"}
    assert Format.I082_HEAD == {"28", "58"}


# ---- connection: log-in, replay, reports ---------------------------------------------------

def test_connect_frame_then_replay_after_every_connect(client, server):
    start(client, server)
    first = server.connections[-1]
    assert (first.frames[0].head, first.frames[0].userid, first.frames[0].body) == \
        (simq.HEAD_CONNECTING, "U123", b"")
    contracts = [ES, ("CME", "ES", "202703", "C", "4500"), ("SGX", "CN", "202701", "P", "13")]
    for c in contracts:
        assert client.subscribe(*c) == (True, "")
    client.unsubscribe(*contracts[1])     # the same exchange, symbol and ym as the first
    held = [contracts[0], contracts[2]]
    # A drop discards what the server has not read yet: the unregistration must be in first.
    server.wait_for(lambda: len(first.frames) >= 1 + 3 + 1)

    server.drop()
    server.wait_for(lambda: server.connects == 2)
    client.on_connected.wait(2)
    conn = server.wait_for(lambda: len(server.connections[-1].frames) >= 3
                           and server.connections[-1])
    assert conn.frames[0].head == simq.HEAD_CONNECTING
    assert [(r.request.head, r.request.function, r.request.key) for r in conn.frames[1:]] == \
        [(simq.FREG_ITEM, "PT", c) for c in held]
    assert server.foreign_registered == {c: True for c in held}


def test_replay_failure_stops_where_it_failed(client, server, tmp_path):
    start(client, server)
    client.subscribe(*ES)
    client.subscribes.append(FContract("CME", "NQ", "2027\x01", "", "", 0, 0))
    client.subscribe("SGX", "CN", "202701", "", "")
    before = server.wait_for(lambda: len(server.received) >= 3 and len(server.received))
    server.drop()
    # the first failure of the client's life is reported, then the failed replay
    errors = client.on_error.wait(2)
    assert all(e.startswith("linkwell_on_message -Exception ") for e in errors[:2])
    assert "ym holds a control character" in errors[1]
    # The connection of the failed replay is shut down; the next one fails the same way.
    server.wait_for(lambda: server.connects >= 3)
    assert [(f.head, f.request and f.request.key) for f in server.received[before:][:3]] == [
        (simq.HEAD_CONNECTING, None), (simq.FREG_ITEM, ES), (simq.HEAD_CONNECTING, None)]
    assert len(client.on_connected.calls) == 1 and client.last_disconnect_status is False
    assert any(line.startswith("linkwell_on_connected -Exception ")
               for line in log_lines(client, tmp_path))


# ---- inbound pushes ------------------------------------------------------------------------

def test_push_blocks_reach_their_callbacks_in_order(client, server):
    got = Recorder()
    for name in CALLBACKS.values():
        setattr(client, name, got)
    start(client, server)
    other = simq.contract_block("SGX", "CN", "202701", "13000", "P", "1", "1")
    server.push_foreign([
        package(block("P1"), block("P2"), block("P3"), block("P4")),
        "XX" + CONTRACT + "@" + block("P1"),        # another format code: passed over
        "PT",                                        # no detail: passed over
        package(block("P5"), block("P6"), block("P7"), block("P1", ["1", "2", "3", "4"]),
                contract=other),
        package(block("P1"))])                       # the frame's last field: no end byte
    calls = got.wait(9)
    codes = ["P1", "P2", "P3", "P4", "P5", "P6", "P7", "P1", "P1"]
    assert [type(r) for r in calls] == [RECORDS[c] for c in codes]
    assert [vars(r) for r in calls[:4]] == [expected(c) for c in codes[:4]]
    assert vars(calls[7]) == expected("P1", ["1", "2", "3", "4"], contract=other)
    assert (calls[7].cp, calls[7].strike) == ("P", "13000")
    assert calls[8].time == "093001"
    assert client.on_error.calls == []


def test_bad_block_or_callback_costs_only_itself(client, server):
    got = Recorder()

    def trade(record):
        if record.total == 666:
            raise ValueError("callback failed")
        got(record)

    client.on_tick_data_trade = trade
    client.on_tick_data_high_low = got
    start(client, server)
    server.push_foreign([
        package(block("P1", ["666", "1", "1", "x"]), block("P5", ["1", "n/a"]), block("P1")),
        package(block("P5", ["1"]), block("P2", ["short"])),   # bid has no callback: not read
        "PT" + simq.SPLIT.join(["CME", "ES"]) + "@" + block("P1"),
        package(block("P1")),
    ])
    assert [type(r) for r in got.wait(2)] == [FTickDataTrade, FTickDataTrade]
    errors = client.on_error.wait(4)
    assert all(e.startswith("linkwell_on_message -Exception ") for e in errors)
    assert "callback failed" in errors[0] and "n/a" in errors[1]
    assert len(errors) == 4
    server.push_foreign([package(block("P5"))])
    assert len(got.wait(3)) == 3


# ---- inbound replies -----------------------------------------------------------------------

def reply(*packages):
    return simq.foreign_frame(simq.FHEAD_QUERY, packages)


QUEUES = ("tickdatatrade", "tickdatabid", "tickdataoffer", "tickdataimplied", "tickdatahighlow",
          "tickdataopenclose", "tickdatasettle")


def holds_nothing(client):
    """Whether every reply queue and holder is empty."""
    return all(getattr(client, q + "_queue").empty() and getattr(client, q + "_temp") is None
               for q in QUEUES)


def test_reply_packages_complete_into_the_waiting_query(client, server):
    start(client, server)
    # A reply no query waits for is let go whole, and so is what a reply carries of other kinds.
    server.send(reply(package(*(block(code) for code in BLOCKS)), simq.FOREIGN_END))
    cases = [   # (query, the reply frames to its request, the record it gets)
        ("query_tick_data_trade",   # the later P1 wins; the P2 is no answer of a trade query
         [[package(block("P1", ["1", "1", "1", "old"]), block("P2"))],
          [package(block("P1")), simq.FOREIGN_END]], expected("P1")),
        ("query_tick_data_open_close",   # a reply's format code is not examined
         [["XX" + CONTRACT + "@" + block("P6"), simq.FOREIGN_END]], expected("P6")),
        ("query_tick_data_settle",   # a package without detail is reported, the others count
         [[package(block("P7")), "P", simq.FOREIGN_END]], expected("P7")),
    ]
    for method, frames, record in cases:
        server.answer_foreign(ES, frames)
        r = getattr(client, method)("CME", "ES", "202703", "", "")
        assert (r.ok, vars(r.data)) == (True, record), method
        eventually(lambda: holds_nothing(client))
    assert client.on_error.calls == ["linkwell_on_message -Exception package 'P' has no detail"]

    # A body that is not UTF-8 is reported; frames without packages and an end with nothing
    # held are passed over.
    server.send(simq.frame(simq.FHEAD_QUERY, b"0|PT\xff\xfe"))
    server.send(simq.frame(simq.FHEAD_QUERY, "no packages"))
    server.send(simq.frame(simq.FHEAD_REAL, "no packages"))
    server.send(reply(simq.FOREIGN_END))
    server.answer_foreign(ES, [[package(block("P5")), simq.FOREIGN_END]])
    assert client.query_tick_data_high_low(*ES).data.High == 4510.0
    errors = client.on_error.calls
    assert len(errors) == 2 and "utf-8" in errors[1]
    eventually(lambda: holds_nothing(client))


# ---- snapshot queries ----------------------------------------------------------------------

QUERIES = [("query_tick_data_trade", "P1"), ("query_tick_data_bid", "P2"),
           ("query_tick_data_offer", "P3"), ("query_tick_data_implied", "P4"),
           ("query_tick_data_high_low", "P5"), ("query_tick_data_open_close", "P6"),
           ("query_tick_data_settle", "P7")]


@pytest.mark.parametrize("method, code", QUERIES)
def test_query_answers(client, server, method, code):
    start(client, server)
    key = ("CME", "ES", "202703", "C", "4500")
    contract = simq.contract_block("CME", "ES", "202703", "4500", "C", "100", "1")
    server.answer_foreign(key, [[package(block(code), contract=contract)], [simq.FOREIGN_END]])
    # positional order: exchange, symbol, ym, strike, cp
    r = getattr(client, method)("CME", "ES", "202703", "4500", "C")
    assert (r.ok, r.error) == (True, "") and vars(r.data) == expected(code, contract=contract)
    assert type(r).__name__ == RECORDS[code].__name__ + "Response"
    q = foreign_requests(server, simq.FHEAD_QUERY)[-1]
    assert (q.function, q.key) == ("PT", key)
    assert client.on_error.calls == []


def whole_reply(key):
    """The reply frames to a query of the contract `key` (exchange, symbol, ym, cp, strike): a
    record of every kind."""
    exchange, symbol, ym, cp, strike = key
    contract = simq.contract_block(exchange, symbol, ym, strike, cp, "100", "1")
    return [simq.foreign_frame(simq.FHEAD_QUERY, [simq.foreign_package(
                contract, [block(code) for code in BLOCKS])]),
            simq.foreign_frame(simq.FHEAD_QUERY, [simq.FOREIGN_END])]


def own_record(ym, code, r):
    """Whether the query result `r` is the record of kind `code` of the contract of `ym`."""
    return r.ok and type(r.data) is RECORDS[code] and r.data.ym == ym


def test_queries_of_every_kind_from_several_threads_get_their_own_contracts(client, server):
    start(client, server)
    server.query_answer = lambda req: whole_reply(req.key)
    yms = iter(f"{i:06}" for i in range(100001, 100007))
    mine = threading.local()

    def ask():
        if not hasattr(mine, "ym"):
            mine.ym, mine.turn = next(yms), 0
        mine.turn += 1
        method, code = QUERIES[(int(mine.ym) + mine.turn) % len(QUERIES)]
        r = getattr(client, method)("CME", "NQ", mine.ym, "", "")
        return own_record(mine.ym, code, r) or (mine.ym, method, r)

    got = at_once(ask, threads=6, each=14)
    assert [g for g in got if g is not True] == [] and len(got) == 84
    eventually(lambda: holds_nothing(client))


def test_a_run_of_one_kind_keeps_nothing_of_the_others(client, server):
    start(client, server)
    server.query_answer = lambda req: whole_reply(req.key)
    for _ in range(100):
        assert client.query_tick_data_trade(*ES).ok
    eventually(lambda: holds_nothing(client))


def test_a_late_answer_never_answers_the_next_query_of_any_kind(client, server):
    # The answer to a query of one contract that gave up comes just before the answer to each
    # next query, of every kind, for another contract: each gets its own.
    start(client, server)
    late = ("CME", "NQ", "200001", "", "")
    server.query_answer = lambda req: [] if req.key == late else \
        whole_reply(late) + whole_reply(req.key)
    client.timeoutinterval = 0.2
    r = client.query_tick_data_trade(*late)
    assert (r.ok, r.error) == (False, "timeout")
    client.timeoutinterval = WAIT
    for method, code in QUERIES:
        r = getattr(client, method)("CME", "NQ", "100001", "", "")
        assert own_record("100001", code, r), (method, r)
    eventually(lambda: holds_nothing(client))

    # A record of the asked contract that reaches the queue but was never handed to the query
    # (an earlier query's, put just as that one gave up) is let go as well.
    stale = FTickDataTrade(FContract("CME", "NQ", "100001", "", "", "100", "1"),
                           ["P1", "1", "1", "1", "stale"])

    def stale_first(req):
        client.tickdatatrade_queue.put(stale)
        return whole_reply(req.key)

    server.query_answer = stale_first
    assert client.query_tick_data_trade("CME", "NQ", "100001", "", "").data.time == "093001"
    eventually(lambda: holds_nothing(client))


def test_query_refusals_and_failures(client, server, tmp_path):
    start(client, server)
    r = client.query_tick_data_trade("", "ES", "202703", "", "")   # refused by check_symbol
    assert (r.ok, r.error, r.data) == (False, "無此商品權限", None)
    for bad in ("2027\x0103", 202703):
        r = client.query_tick_data_bid("CME", "ES", bad, "", "")
        assert r.ok is False and isinstance(r.error, (ValueError, TypeError)) and r.data is None
        assert client.on_error.calls[-1] == "query_tickdatabid -Exception " + str(r.error)
    assert foreign_requests(server, simq.FHEAD_QUERY) == []

    server.refuse()
    server.drop()
    client.on_disonnected = Recorder()
    client.on_disonnected.wait()
    r = client.query_tick_data_settle(*ES)
    assert (r.ok, r.error, r.data) == (False, Error.MSG014, None)
    assert client.on_error.calls[-1] == Error.MSG014


def test_query_reports_a_failing_on_error(client, settings):
    failures = []

    def on_error(text):
        failures.append(text)
        if len(failures) == 1:
            raise RuntimeError("relay broke")

    client.on_error = on_error
    r = client.query_tick_data_trade(*ES)          # not started: MSG011, whose report raises
    assert r.ok is False and str(r.error) == "relay broke"
    assert failures == [Error.MSG011, "query_tickdatatrade -Exception relay broke"]


# ---- subscriptions -------------------------------------------------------------------------

def test_subscriptions_capacity_duplicates_and_unsubscribe(client, settings, server):
    settings.orvnae_max_reg_counts = 2
    start(client, server)
    with_strike = ("CME", "ES", "202703", "C", "4500")
    assert client.subscribe(*ES) == (True, "")
    assert client.subscribe(*ES) == (True, "")              # again: one entry, frame resent
    assert client.subscribe(*with_strike) == (True, "")    # another cp and strike: another entry
    assert client.subscribe("SGX", "CN", "202701", "", "") == (False, Error.MSG013)
    assert client.subscribe(*ES) == (False, Error.MSG013)   # full, even for a held contract
    assert client.get_subscribe() == [FContract("CME", "ES", "202703", "", "", 0, 0),
                                      FContract("CME", "ES", "202703", "4500", "C", 0, 0)]
    assert client.unsubscribe("CME", "NQ", "202703", "", "") == (True, "")
    assert client.unsubscribe(*ES) == (True, "")           # removes only its own contract
    assert client.subscribe(cp="", strike="", exchange="SGX", symbol="CN", ym="202701") == \
        (True, "")
    assert [c.symbol for c in client.subscribes] == ["ES", "CN"]
    assert client.on_error.calls == [Error.MSG013, Error.MSG013]
    server.wait_for(lambda: len(foreign_requests(server)) == 6)
    reg, unreg = simq.FREG_ITEM, simq.FUNREG_ITEM
    assert [(r.head, r.key) for r in foreign_requests(server)] == [
        (reg, ES), (reg, ES), (reg, with_strike), (unreg, ("CME", "NQ", "202703", "", "")),
        (unreg, ES), (reg, ("SGX", "CN", "202701", "", ""))]

    settings.orvnae_max_reg_counts = 0
    assert client.subscribe("SGX", "CN", "202702", "", "") == (False, Error.MSG013)


def test_subscribe_argument_and_product_checks(client, server, tmp_path):
    start(client, server)
    for args, name, got in [(("CME", 1, "2027", "", ""), "symbol", "int"),
                            (("CME", "ES", "2027", None, ""), "cp", "NoneType"),
                            (("CME", "ES", "2027", "", type("S", (str,), {})()), "strike", "S")]:
        with pytest.raises(TypeError) as e:
            client.subscribe(*args)
        assert str(e.value) == \
            f"Argument '{name}' has incorrect type (expected str, got {got})"
    with pytest.raises(TypeError):
        client.unsubscribe("CME", "ES", "2027", "")
    assert client.subscribe("CME", "E S", "202703", "", "") == (False, "商品不存在")
    r = client.subscribe("CME", "ES", "2027\x01", "", "")
    assert r[0] is False and r[1].startswith("註冊商品發生失敗 ")
    assert client.on_error.calls == ["subscribe_tradebidoffer -Exception " + r[1][9:]]
    assert client.subscribes == [] and foreign_requests(server) == []
    lines = log_lines(client, tmp_path)
    assert "subscribe exchangeCME symbolE S ym202703 cp strikebegin" in lines


@pytest.mark.parametrize("call, text", [
    (lambda o: o.subscribe("CME", "ES", "202412"),
     "subscribe() takes exactly 6 positional arguments (4 given)"),
    (lambda o: o.subscribe("CME", symbol="ES", ym="1", strike="2"),
     "subscribe() takes exactly 6 positional arguments (4 given)"),
    (lambda o: o.subscribe(*ES, "x"), "subscribe() takes exactly 6 positional arguments (7 given)"),
    (lambda o: o.subscribe(), "subscribe() takes exactly 6 positional arguments (1 given)"),
    (lambda o: o.unsubscribe("CME", "ES", "202412", ""),
     "unsubscribe() takes exactly 6 positional arguments (5 given)"),
    (lambda o: o.unsubscribe(exchange="CME", symbol="ES", ym="1", cp=""),
     "unsubscribe() takes exactly 6 positional arguments (5 given)"),
    (lambda o: o.set_sever_by_name(),
     "set_sever_by_name() takes exactly 2 positional arguments (1 given)"),
    (lambda o: o.set_sever_by_name("a", "b"),
     "set_sever_by_name() takes exactly 2 positional arguments (3 given)"),
    (lambda o: o.get_subscribe("x"), "get_subscribe() takes exactly 1 positional argument (2 given)"),
    (lambda o: o.get_current_server(1, 2),
     "get_current_server() takes exactly 1 positional argument (3 given)"),
    (lambda o: o.get_server_list(None),
     "get_server_list() takes exactly 1 positional argument (2 given)"),
    # keywords that are not parameters, or repeat one, keep the interpreter's texts
    (lambda o: o.subscribe(*ES, side="B"),
     "Orvane.subscribe() got an unexpected keyword argument 'side'"),
    (lambda o: o.subscribe(*ES[:4], cp="", strike=""),
     "Orvane.subscribe() got multiple values for argument 'cp'"),
    (lambda o: o.set_sever_by_name(name="a"),
     "set_sever_by_name() takes exactly 2 positional arguments (1 given)"),
])
def test_argument_counts(call, text):
    o = Orvane()
    o.on_error = Recorder()
    with pytest.raises(TypeError) as e:
        call(o)
    assert str(e.value) == text
    assert o.on_error.calls == []


def test_other_clients_keep_the_interpreter_argument_texts():
    from korvex.quote.pelquin import Pelquin
    with pytest.raises(TypeError) as e:
        Pelquin().get_current_server("x")
    assert str(e.value) == \
        "Pelquin.get_current_server() takes 1 positional argument but 2 were given"
    with pytest.raises(TypeError, match=r"^Orvane.query_tick_data_trade\(\) missing 1 required"):
        Orvane().query_tick_data_trade("CME", "ES", "202703", "")


def test_subscribe_before_the_first_connect_fails_cleanly(client, server):
    server.refuse()
    client.on_disonnected = Recorder()
    client.start()
    # Until the refused connect is known, the connection counts as being opened.
    client.on_disonnected.wait(1)
    r = client.subscribe(*ES)
    assert r[0] is False and r[1].startswith("註冊商品發生失敗 ")
    r = client.unsubscribe(*ES)
    assert r[0] is False and r[1].startswith("反註冊發生失敗 ")
    assert client.subscribes == []
    # connection failures may be reported between them
    reports = [c for c in client.on_error.calls if "subscribe_" in c]
    assert [c.split(" ", 1)[0] for c in reports] == ["subscribe_tradebidoffer",
                                                     "unsubscribe_tradebidoffer"]


def test_get_subscribe_hands_out_the_live_list(client, server, tmp_path):
    start(client, server)
    assert client.get_subscribe() == []
    client.subscribe(*ES)
    listed = client.get_subscribe()
    client.subscribe("SGX", "CN", "202701", "", "")
    assert listed is client.subscribes and len(listed) == 2
    lines = log_lines(client, tmp_path)
    gets = [line for line in lines if line.startswith("get_subscribe")]
    assert gets == ["get_subscribe begin", "get_subscribe 0", "get_subscribe begin",
                    "get_subscribe 1"]
    assert client.subscribes == [] and listed[0].symbol == "ES"


# ---- through login -------------------------------------------------------------------------

def test_login_starts_the_client_ticks_and_queries(server, tmp_path, monkeypatch):
    with logged_in(server, "orvane", tmp_path, monkeypatch) as k:
        got = Recorder()
        k.orvane.on_tick_data_trade = got
        assert server.tick_foreign(ES, [package(block("P1"))]) is False
        assert k.orvane.subscribe(*ES) == (True, "")
        server.wait_for(lambda: server.foreign_registered.get(ES))
        assert server.tick_foreign(ES, [package(block("P1"))]) is True
        assert vars(got.wait(1)[0]) == expected("P1")
        server.answer_foreign(ES, [[package(block("P7")), simq.FOREIGN_END]])
        r = k.orvane.query_tick_data_settle(*ES)
        assert r.ok and vars(r.data) == expected("P7")
    assert k.orvane.get_subscribe() is None and k.orvane._usersettings is None
