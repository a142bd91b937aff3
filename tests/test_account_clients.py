"""What the two account clients share, through login against the simulated broker: the three
queries with their refusals, rows, failed replies and failures, start with its connection test,
and the server methods. Each client's own differences: test_purnell.py, test_halbrook.py."""

import pytest

from korvex.core.error import Error
from sim.account import AccountService
from sim.broker import server_row
from sim.http import HttpServer, Reply

from account_helpers import ACTNO, CLIENTS, QUERIES, UNKNOWN, margin_of, messages
from facade_helpers import broker, session, workdir  # noqa: F401

each_query = pytest.mark.parametrize("q", QUERIES, ids=lambda q: q.id)
each_client = pytest.mark.parametrize("client", CLIENTS)


def login(session, broker):
    assert session.login(broker).ok
    session.reports.clear()  # the TCP clients have no address in the default profile
    return session.k


@each_query
def test_rows_become_records(session, broker, q):
    k = login(session, broker)
    result = q.call(k)
    assert type(result).__name__ == q.result
    assert (result.ok, result.error) == (True, "")
    rows = q.rows()[:1] if q.first_only else q.rows()
    records = [result.data] if q.first_only else result.data
    assert len(rows) >= 1 and [type(r).__name__ for r in records] == [q.row] * len(rows)
    assert [vars(r) for r in records] == rows
    assert broker.account.queries == [(q.code, q.body)]
    assert list(broker.account.queries[0][1]) == list(q.body)
    assert session.reports == []
    k.logout()
    log = messages(session, q.client)
    assert log[1:3] == [q.begin, f"{q.word} -send {q.body}"]
    assert log[3].startswith(f"{q.word} -response HttpReply(ok=True, data=[{{'actno': '{ACTNO}'")
    assert len(log) == 4


@each_query
def test_a_reply_without_rows(session, broker, q):
    broker.account.rows[q.code] = []
    k = login(session, broker)
    result = q.call(k)
    if q.first_only:  # one record from the first row: a reply without rows is a failure
        assert (result.ok, result.data) == (False, None)
        assert isinstance(result.error, IndexError)
        assert session.reports == [f"{q.client}_on_error {q.word} -Exception {result.error}"]
    else:
        assert (result.ok, result.error, result.data) == (True, "", [])
        assert session.reports == []


@each_query
def test_a_failed_reply(session, broker, q):
    broker.account.errors[q.code] = "查無資料"
    k = login(session, broker)
    texts = []
    getattr(k, q.client).on_error = lambda text: texts.append(text)  # any parameter name
    result = q.call(k)
    assert type(result).__name__ == q.result
    assert (result.ok, result.error, result.data) == (False, "查無資料", None)
    assert texts == ["查無資料"]
    k.logout()
    log = messages(session, q.client)
    assert log[1:3] == [q.begin, f"{q.word} -send {q.body}"]
    assert log[3:] == [f"{q.word} -response HttpReply(ok=False, data=None, errormessage='查無資料')"]


@each_query
def test_a_client_not_enabled_refuses_before_anything(session, broker, q):
    broker.profile[f"auth_{q.client}"] = False
    k = login(session, broker)
    client = getattr(k, q.client)
    assert client.httpclient.url == broker.url and client._limmiter is not None
    result = q.call(k, UNKNOWN)
    assert (result.ok, result.error, result.data) == (False, Error.MSG011, None)
    assert session.reports == [f"{q.client}_on_error {Error.MSG011}"]
    k.logout()
    assert q.call(k).error == Error.MSG011  # closed
    assert broker.account.queries == []
    assert messages(session, q.client) == []


@each_query
def test_budget_before_account(session, broker, q):
    broker.profile[f"{q.client}_limit_counts"] = 1
    k = login(session, broker)
    results = [q.call(k, UNKNOWN), q.call(k, UNKNOWN), q.call(k)]
    errors = [Error.MSG005, Error.MSG012, Error.MSG012]
    assert [(r.ok, r.error, r.data) for r in results] == [(False, e, None) for e in errors]
    assert session.reports == [f"{q.client}_on_error {e}" for e in errors]
    assert broker.account.queries == []
    k.logout()
    unknown = q.begin.replace(ACTNO, UNKNOWN)
    assert messages(session, q.client)[1:] == [unknown, unknown, q.begin]


@each_query
def test_a_row_that_fails_its_record(session, broker, q):
    good = q.rows()[0]
    broken = {key: value for key, value in good.items() if key != "currency"}
    broker.account.rows[q.code] = [broken] if q.first_only else [good, broken]
    k = login(session, broker)
    result = q.call(k)
    assert (result.ok, result.data) == (False, None)
    assert isinstance(result.error, KeyError) and result.error.args == ("currency",)
    line = f"{q.word} -Exception 'currency'"
    assert session.reports == [f"{q.client}_on_error {line}"]
    k.logout()
    assert messages(session, q.client)[-1] == line


@each_client
def test_on_error_that_fails(session, broker, client):
    broker.profile[f"auth_{client}"] = False
    k = login(session, broker)
    calls = []

    def picky(text):
        calls.append(text)
        if text == Error.MSG011:
            raise ValueError("not now")

    getattr(k, client).on_error = picky
    result = margin_of(client).call(k)
    assert calls == [Error.MSG011, "margin -Exception not now"]
    assert result.ok is False and isinstance(result.error, ValueError)

    def always(text):
        raise ValueError(text)

    getattr(k, client).on_error = always
    with pytest.raises(ValueError, match="^margin -Exception " + Error.MSG011):
        margin_of(client).call(k)
    getattr(k, client).on_error = None
    result = margin_of(client).call(k)
    assert (result.ok, result.error, result.data) == (False, Error.MSG011, None)
    k.logout()
    assert messages(session, client) == ["margin -Exception not now"]


@each_client
def test_start_and_its_connection_test(session, broker, client):
    events = []
    c = getattr(session.k, client)
    c.on_connected = lambda: events.append("connected")
    c.on_disconnected = lambda: events.append("disconnected")
    k = login(session, broker)
    k.on_error = events.append
    assert events == ["connected"]
    first_logger = c.logger
    broker.http.route("/WS_GetJson", Reply.text("down", 503))
    c.start()
    assert events == ["connected", f"{client}_on_error 連線失敗", "disconnected"]
    assert c._enabled is True and c.logger is not first_logger
    assert margin_of(client).call(k).ok is False  # the queries still run
    k.logout()
    lines = [m for m in messages(session, client) if m.startswith("connect server -")]
    assert [line.split(" HttpReply(")[0] for line in lines] == [
        f"connect server -{broker.url}"] * 2
    assert "HttpReply(ok=True" in lines[0] and "HttpReply(ok=False" in lines[1]


@pytest.mark.parametrize("client, logged_first", [("purnell", False), ("halbrook", True)])
def test_start_without_an_address(session, broker, client, logged_first):
    broker.profile[f"{client}_default_serverip"] = None
    c = getattr(session.k, client)
    c.on_connected = c.on_disconnected = pytest.fail
    k = login(session, broker)
    assert c._enabled is True and c.httpclient.url is None
    assert len(broker.http.requests_to("/WS_GetJson")) == 1  # the other client's test

    def failing(text):
        raise RuntimeError(text)

    c.on_error = failing
    with pytest.raises(RuntimeError, match="不允許連線"):
        c.start()
    k.logout()
    # Purnell reports before it logs, Halbrook logs before it reports.
    assert messages(session, client) == ["不允許連線"] * (2 if logged_first else 1)


@pytest.mark.parametrize("client, unknown_text", [("purnell", "查無主機"),
                                                  ("halbrook", "不允許連線")])
def test_server_switch(session, broker, client, unknown_text):
    with HttpServer() as backup:
        service = AccountService().install(backup)
        broker.profile[f"{client}_server_list"].append(server_row("backup", backup.url, 0))
        events = []
        c = getattr(session.k, client)
        c.on_connected = lambda: events.append("connected")
        c.on_disconnected = lambda: events.append("disconnected")
        k = login(session, broker)
        events.clear()
        k.on_error = events.append

        reply = c.set_sever_by_name("backup")
        assert reply.ok is True and c.get_current_server() == backup.url
        assert events == ["connected"]
        assert margin_of(client).call(k).ok
        assert (len(service.queries), broker.account.queries) == (1, [])

        backup.route("/WS_GetJson", Reply.text("down", 503))
        events.clear()
        assert c.set_sever_by_name("backup").ok is False
        assert events == [f"{client}_on_error 連線失敗", "disconnected"]

        events.clear()
        assert c.set_sever_by_name("nowhere") is False
        assert events == [f"{client}_on_error {unknown_text}"]
        assert c.get_current_server() == backup.url

        k.logout()
        events.clear()
        assert c.set_sever_by_name("backup") is None
        assert events == [f"{client}_on_error 不允許連線"]
        assert len(backup.requests_to("/WS_GetJson")) == 5  # two tests per switch, one query
    assert [m for m in messages(session, client) if m.startswith("set_severbyname")] == [
        "set_severbyname backup begin", "set_severbyname OK",
        "set_severbyname backup begin", "set_severbyname OK",
        "set_severbyname nowhere begin"]
    login(session, broker)
    assert c.get_current_server() == broker.url  # a new start takes the default address


@each_client
def test_current_server_and_server_list(session, broker, client):
    c = getattr(session.k, client)
    # Never started: refused, without raising.
    assert c.get_current_server() == (False, Error.MSG011)
    assert c.get_server_list() == (False, Error.MSG011)
    assert c.set_sever_by_name("main") is None
    assert margin_of(client).call(session.k).error == Error.MSG011

    k = login(session, broker)
    assert c.get_current_server() == broker.url
    servers = c.get_server_list()
    assert servers is getattr(c._usersettings, f"{client}_server_list")
    assert list(servers) == ["main"] and servers["main"].ip == broker.url

    k.logout()
    session.reports.clear()
    assert c.get_current_server() == (False, Error.MSG011)
    assert c.get_server_list() == (False, Error.MSG011)
    assert session.reports == [f"{client}_on_error {Error.MSG011}"] * 2
    c.on_error = None
    assert c.get_current_server() == broker.url and c.get_server_list() is servers
