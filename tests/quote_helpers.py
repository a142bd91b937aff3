"""What the quote client tests share: the fixtures of a client against its simulated server,
the log-in and the client's log (with the recorded callbacks and bounded waits of every client
test)."""

import contextlib
import threading
from types import SimpleNamespace

import pytest

from helpers import WAIT, Recorder, eventually, server_fixture
from helpers import client_settings as settings_for


def server_entry(name, port):
    return SimpleNamespace(name=name, ip="127.0.0.1", port=port)


def client_fixtures(server_class, client_class, key, **extra):
    """The fixtures `server`, `settings` and `client` of one quote client's tests: a started
    simulated server; settings with the client's keys ("auth_<key>", "<key>_default_serverip",
    ...) pointing at it, then `extra`; and a client holding them, with on_error recorded, run
    in the test's folder and closed after the test."""

    @pytest.fixture(name="settings")
    def settings_fixture(server):
        return client_settings(key, server, **extra)

    @pytest.fixture(name="client")
    def client_fixture(settings, tmp_path, monkeypatch):
        yield from started_client(client_class, settings, tmp_path, monkeypatch)

    return server_fixture(server_class), settings_fixture, client_fixture


def quote_fixtures(*rows):
    """The fixtures `row` (one run per row of a table of quote clients, each naming its
    `server_class`, `cls`, settings `key` and `extra` settings), and `server`, `settings` and
    `client` as client_fixtures makes them for that row."""

    @pytest.fixture(name="row", params=rows, ids=[r.key for r in rows])
    def row_fixture(request):
        return request.param

    @pytest.fixture(name="server")
    def server_fixture_(row):
        with row.server_class() as s:
            yield s

    @pytest.fixture(name="settings")
    def settings_fixture(row, server):
        return client_settings(row.key, server, **row.extra)

    @pytest.fixture(name="client")
    def client_fixture(row, settings, tmp_path, monkeypatch):
        yield from started_client(row.cls, settings, tmp_path, monkeypatch)

    return row_fixture, server_fixture_, settings_fixture, client_fixture


def client_settings(key, server, **extra):
    """Settings with the client's keys ("auth_<key>", "<key>_default_serverip", ...) pointing
    at `server`, then `extra`."""
    return settings_for(key, server.port, {"main": server_entry("main", server.port)}, **extra)


def started_client(client_class, settings, tmp_path, monkeypatch):
    """A client holding `settings`, with on_error recorded, run in the test's folder; closed
    when the generator is resumed."""
    monkeypatch.chdir(tmp_path)
    c = client_class()
    c.on_error = Recorder()
    c._usersettings = settings
    yield c
    c.close()


def start(client, server, connects=1):
    """Starts the client and waits until it has logged in on the server."""
    client.on_connected = Recorder()
    client.start()
    client._linkwell.reconnect_interval = 0.2
    server.wait_for(lambda: server.connects >= connects)
    client.on_connected.wait()
    eventually(lambda: client._linkwell.connected)


def lasting_outage(client, settings, server, interval=0.4):
    """Starts the client with an outage report interval of `interval` seconds, then lets the
    server refuse connects and drops the connection. Returns on_error's recorder once the
    outage was reported ("disconnected"); on_disonnected is recorded too."""
    settings.intervalSeconds = interval
    client.on_disonnected = Recorder()
    start(client, server)
    server.refuse()
    server.drop()
    errors = client.on_error
    with errors.cond:
        assert errors.cond.wait_for(lambda: "disconnected" in errors.calls, WAIT)
    return errors


def close_in_callback(client, server, push):
    """Starts the client with an on_tick_data_trade that records its record and closes the
    client, then runs push(). Returns the records delivered, once the receive thread ended."""
    closed = threading.Event()
    calls = []

    def on_tick(record):
        calls.append(record)
        client.close()
        closed.set()

    client.on_tick_data_trade = on_tick
    start(client, server)
    receiver = client._linkwell.receive_thread
    push()
    assert closed.wait(WAIT)
    receiver.join(WAIT)
    assert not receiver.is_alive()
    return calls


@contextlib.contextmanager
def logged_in(server, key, tmp_path, monkeypatch, on_error=None):
    """A facade logged in, in the test's folder, on a simulated broker whose `key` quote server
    is `server`, once that server has the client's connect frame; its on_error is recorded (or
    `on_error`). Logs out on leaving."""
    from korvex.korvex import Korvex
    from sim.broker import PASSWORD, USERID, Broker

    monkeypatch.chdir(tmp_path)
    with Broker(ports={key: server.port}) as broker:
        k = Korvex()
        k.on_error = Recorder() if on_error is None else on_error
        try:
            assert k.login(broker.url, USERID, PASSWORD, "", "").ok
            server.wait_for(lambda: server.connects == 1)
            assert server.received[0].userid == USERID
            yield k
        finally:
            k.logout()


def log_text(client, tmp_path, name):
    """The client's log file `name` ("" when there is none); closing the client flushes it."""
    client.close()
    path = tmp_path / "logs" / name
    return path.read_text(encoding="utf-8") if path.exists() else ""
