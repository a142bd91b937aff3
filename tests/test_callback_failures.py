"""The application's callbacks on the five TCP clients' connection threads: a failing on_error
costs neither the connection nor the records after it, a callback's traceback goes to the
client's log beside its report, and a frame fed back from inside a callback is delivered whole,
in its turn."""

from dataclasses import dataclass
from types import SimpleNamespace
from typing import Callable

import pytest

from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from korvex.quote.tessaly import Tessaly
from korvex.trade.brostel import Brostel
from korvex.trade.kelmark import Kelmark
from sim import quote as simq
from sim import stock as sims
from sim.order_server import OrderServer, foreign_reply_frame, reply_frame
from sim.quote import QuoteServer
from sim.stock import StockServer

from helpers import Recorder, client_settings, eventually

OWN = "1234567"
REPORT = "linkwell_on_message -Exception "
CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")


@dataclass
class Kind:
    """One client against its simulated server, and a frame carrying one record per tag (a
    whole number that the delivered record gives back)."""

    cls: type
    key: str
    server: type
    callback: str                 # the data callback that the records reach
    frame: Callable               # tags -> the bytes of one frame
    tag_of: Callable              # record -> its tag
    connected_report: str = "linkwell_on_connected -Exception "
    extra: dict = None

    def settings(self, port):
        return client_settings(self.key, port, {}, **(self.extra or {}))


def trade_extra(key):
    account = SimpleNamespace(company="F020000", actno=OWN)
    return {key + "_limit_counts": 100, "url": "http://127.0.0.1:9", "accounts": {OWN: account}}


KINDS = [
    Kind(Pelquin, "pelquin", QuoteServer, "on_tick_data_trade",
         lambda tags: simq.push_frame([("21", ["TXFA4", "090001", str(t), "1", "1"])
                                       for t in tags]),
         lambda r: int(r.matchprice), extra={"pelqiun_max_reg_counts": 10}),
    Kind(Orvane, "orvane", QuoteServer, "on_tick_data_trade",
         lambda tags: simq.foreign_frame(simq.FHEAD_REAL, [
             simq.foreign_package(CONTRACT, [simq.kind_block("P1", ["1", str(t), "1", "093001"])])
             for t in tags]),
         lambda r: int(r.lastprice), connected_report=REPORT,
         extra={"orvnae_max_reg_counts": 10}),
    Kind(Tessaly, "tessaly", StockServer, "on_tick_data",
         lambda tags: sims.push([("6", ["2330", "093001", str(t), "1", "1", "1", "1"])
                                 for t in tags]),
         lambda r: int(r.match_price), connected_report=REPORT),
    Kind(Kelmark, "kelmark", OrderServer, "on_reply",
         lambda tags: b"".join(reply_frame("", exectype="0", orderno=f"A{t}", investoracno=OWN,
                                           leavesqty="1") for t in tags),
         lambda r: int(r.orderno[1:]), extra=trade_extra("kelmark")),
    Kind(Brostel, "brostel", OrderServer, "on_reply",
         lambda tags: b"".join(foreign_reply_frame("", exectype="0", orderno=f"A{t}",
                                                   investoracno=OWN) for t in tags),
         lambda r: int(r.orderno[1:]), extra=trade_extra("brostel")),
]
QUOTE_KINDS = KINDS[:3]


def connects(server):
    """The connect frames the server has read, once it has read one."""
    count = lambda: server.connects if isinstance(server.connects, int) else len(server.connects)
    eventually(count)
    return count()


def relay_broke(*_):
    raise RuntimeError("relay broke")


@pytest.fixture(name="kind", params=KINDS, ids=lambda k: k.key)
def kind_fixture(request):
    return request.param


@pytest.fixture(name="server")
def server_fixture(kind):
    with kind.server() as s:
        yield s


@pytest.fixture(name="hooked")
def hooked_fixture():
    """What reaches the interpreter's unraisable hook during the test (conftest sets the hook)."""
    return []


@pytest.fixture(name="client")
def client_fixture(kind, server, tmp_path, monkeypatch):
    """The client, its on_error, on_connected and on_disonnected recorded, not yet started; its
    log's messages (without time stamps) are `client.messages()` once it is closed."""
    monkeypatch.chdir(tmp_path)
    c = kind.cls()
    c.on_error, c.on_connected, c.on_disonnected = Recorder(), Recorder(), Recorder()
    c._usersettings = kind.settings(server.port)
    yield c
    c.close()


def start(client, server):
    client.start()
    client._linkwell.reconnect_interval = 0.2
    client.on_connected.wait()


def send(kind, server, tags):
    server.send(kind.frame(tags))


def messages(client, tmp_path, kind):
    """The client's log messages, without time stamps; closing the client flushes it."""
    client.close()
    lines = (tmp_path / "logs" / f"{kind.key}.txt").read_text(encoding="utf-8").splitlines()
    return [line.split(" ", 2)[2] for line in lines]


def traceback_after(lines, line):
    """The traceback logged right after the entry `line`."""
    at = lines.index(line) + 1
    assert lines[at] == "Traceback (most recent call last):", lines[at - 1:at + 3]
    end = at + 1
    while end < len(lines) and lines[end].startswith(" "):
        end += 1
    return lines[at:end + 1]


def test_a_failing_on_error_costs_neither_records_nor_the_connection(kind, server, client,
                                                                   hooked, tmp_path):
    def on_record(record):
        if kind.tag_of(record) == 1:
            raise ValueError("callback broke")

    got = Recorder(action=on_record)
    setattr(client, kind.callback, got)
    start(client, server)
    client.on_error.action = relay_broke
    send(kind, server, [1, 2, 3])
    send(kind, server, [4])
    assert [kind.tag_of(r) for r in got.wait(4)] == [1, 2, 3, 4]
    assert client.on_error.calls == [REPORT + "callback broke"]   # reported once
    assert [(type(h.exc_value), str(h.exc_value)) for h in hooked] == \
        [(RuntimeError, "relay broke")]
    assert hooked[0].object is client.on_error
    assert client.on_disonnected.calls == [] and connects(server) == 1
    assert client._linkwell.connected
    lines = messages(client, tmp_path, kind)
    failure = traceback_after(lines, "on_error -Exception relay broke")
    assert "in relay_broke" in "\n".join(failure) and failure[-1] == "RuntimeError: relay broke"


def test_a_failing_on_error_for_on_connected_keeps_the_connection(kind, server, client, hooked,
                                                                  tmp_path):
    def setup_failed(*_):
        if len(client.on_connected.calls) == 1:
            raise ValueError("setup failed")

    got = Recorder()
    setattr(client, kind.callback, got)
    client.on_connected.action = setup_failed
    client.on_error.action = relay_broke
    client.start()
    client._linkwell.reconnect_interval = 0.2
    errors = client.on_error.wait(2)
    # The connected handler's guard reports the failure of on_error as its own; on_error
    # fails again, and that failure goes to the log and the unraisable hook.
    assert isinstance(errors[0], ValueError) and errors[1] == kind.connected_report + "relay broke"
    eventually(lambda: hooked)   # the connected handler runs on the connect thread
    send(kind, server, [7])
    assert [kind.tag_of(r) for r in got.wait()] == [7]
    assert len(client.on_error.calls) == 2 and client.on_disonnected.calls == []
    assert [type(h.exc_value) for h in hooked] == [RuntimeError] and connects(server) == 1
    lines = messages(client, tmp_path, kind)
    assert traceback_after(lines, "linkwell_on_connected -Exception relay broke")[-1] == \
        "RuntimeError: relay broke"
    assert traceback_after(lines, "on_error -Exception relay broke")[-1] == \
        "RuntimeError: relay broke"


def test_a_callback_traceback_is_logged_beside_its_report(kind, server, client, hooked,
                                                          tmp_path):
    def failing_callback(record):
        raise ValueError("callback broke")

    setattr(client, kind.callback, failing_callback)
    start(client, server)
    send(kind, server, [1])
    assert client.on_error.wait() == [REPORT + "callback broke"]
    lines = messages(client, tmp_path, kind)
    trace = traceback_after(lines, REPORT + "callback broke")
    assert any("in failing_callback" in line for line in trace)
    assert trace[-1] == "ValueError: callback broke" and hooked == []


@pytest.mark.parametrize("kind", QUOTE_KINDS, ids=lambda k: k.key)
def test_a_frame_fed_back_from_a_callback_is_delivered_whole_in_its_turn(kind, server, client):
    # A frame of several packages fed to _linkwell_on_message from inside a callback of another.
    order = []

    def on_record(record):
        tag = kind.tag_of(record)
        order.append(tag)
        if tag == 1:
            client._linkwell_on_message(kind.frame([3, 4]))

    setattr(client, kind.callback, on_record)
    start(client, server)
    client._linkwell_on_message(kind.frame([1, 2]))
    assert order == [1, 3, 4, 2]
    assert client.on_error.calls == []


class Told(Exception):
    pass


def test_an_on_error_that_raises_on_the_callers_thread_reaches_the_caller():
    """A query of a client that is not started tells on_error the refusal; when on_error raises,
    the query tells it again what it raised, as the query's own failure, and what on_error
    raises then reaches the caller."""
    from korvex.account.purnell import Purnell

    cases = [(Pelquin(), lambda c: c.query_tick_data_trade("TXFA7"), "query_tickdatatrade"),
             (Purnell(), lambda c: c.get_margin(OWN, "TWD"), "margin")]
    for client, query, name in cases:
        told = []

        def raising(text, told=told):
            told.append(text)
            raise Told(text)

        client.on_error = raising
        with pytest.raises(Told, match=f"^{name} -Exception 此服務未開通$"):
            query(client)
        assert told == ["此服務未開通", f"{name} -Exception 此服務未開通"]
