"""The stock quote client against the simulated stock quote server; what it does alike
with the other quote clients is in test_quote_clients.py."""

import pytest

from korvex.core.error import Error
from korvex.quote.sdata import (BaseData, BaseDataResponse, IndexData, IndexDataResponse,
                                OTCBaseData, OTCBaseDataResponse, TickData,
                                TickDataOpenClose, TickDataOpenCloseResponse, TickDataResponse)
from korvex.quote.tessaly import Format, Tessaly
from sim import stock as sims
from sim.stock import StockServer
from sim.tcp import closed_port

from helpers import Recorder, eventually
from quote_helpers import client_fixtures, log_text, logged_in, server_entry, start

BASE = ["2330", "台積電", "24", "1", "580", "638", "522", "1000"]
TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]
OPEN_CLOSE = ["2330", "20261212", "580", "590", "575", "588", "30000"]
INDEX = ["IX0001", "093001", "17250.33"]


server, settings, client = client_fixtures(StockServer, Tessaly, "tessaly")


def log_lines(client, tmp_path):
    """The messages of the client's log; closing the client flushes it."""
    return log_text(client, tmp_path, "tessaly.txt").splitlines()


def logged(lines, text):
    return sum(1 for line in lines if line.endswith(text))


def requests_of(server, head):
    return [(r.transcode, r.item) for r in server.requests(head)]


# ---- codes ----------------------------------------------------------------------------------

def test_format_codes_and_class_callbacks():
    assert [Format.Data01, Format.Data03, Format.Data06, Format.Data10, Format.Data12,
            Format.OTC_Data01, Format.OTC_Data03, Format.OTC_Data06, Format.OTC_Data11,
            Format.OTC_Data12] == ["1", "3", "6", "10", "12", "22", "24", "27", "32", "33"]
    assert Tessaly.on_otc_index_data is None and not hasattr(Tessaly, "on_error")


def test_start_without_entitlement_or_address(client, settings, server, tmp_path):
    settings.auth_tessaly = 0
    client.start()
    assert client._linkwell is not None and (tmp_path / "logs").is_dir()
    assert client.query_base_data("2330").error == Error.MSG011
    client.close()
    assert server.connects == 0

    settings.auth_tessaly = True
    settings.tessaly_default_serverip = None
    client._usersettings = settings
    client.on_error = Recorder()
    client.start()
    assert client.on_error.calls == ["不允許連線"]
    # Enabled without a connection: a subscription is refused as not connected.
    assert client.sub_otc("6488") == (False, Error.MSG014)
    assert client.on_error.calls[1] == Error.MSG014
    assert client.subscribes == []
    lines = log_lines(client, tmp_path)
    assert logged(lines, "不允許連線") == 1 and logged(lines, "sub_otc item6488 begin") == 1
    assert logged(lines, "sub_otc item6488 finished") == 0


# ---- queries --------------------------------------------------------------------------------

QUERIES = [
    # method, transcode sent, answering code, columns, record class, response class
    ("query_base_data", 0x01, "1", BASE, BaseData, BaseDataResponse),
    ("query_tick_data", 0x06, "6", TICK, TickData, TickDataResponse),
    ("query_tick_open_close", 0x0C, "12", OPEN_CLOSE, TickDataOpenClose,
     TickDataOpenCloseResponse),
    ("query_index_data", 0x0A, "10", INDEX, IndexData, IndexDataResponse),
    ("query_otc_base_data", 0x16, "22", BASE, OTCBaseData, OTCBaseDataResponse),
    ("query_otc_tick_data", 0x1B, "27", TICK, TickData, TickDataResponse),
    ("query_otc_tick_open_close", 0x20, "32", OPEN_CLOSE, TickDataOpenClose,
     TickDataOpenCloseResponse),
    ("query_otc_index_data", 0x21, "33", INDEX, IndexData, IndexDataResponse),
]


def test_every_query_sends_its_code_and_returns_its_record(client, server, tmp_path):
    start(client, server)
    for name, transcode, code, columns, record, response in QUERIES:
        server.answer(transcode, columns[0], [(code, columns)])
        r = getattr(client, name)(item=columns[0])
        assert (type(r), r.ok, r.error, r.data) == (response, True, "", record(columns)), name
    assert requests_of(server, sims.QUERY) == [(q[1], q[3][0]) for q in QUERIES]
    assert {r.userid for r in server.requests()} == {"U123"}
    assert client.on_error.calls == []
    lines = log_lines(client, tmp_path)
    assert logged(lines, "query_tick_open_close item2330 begin") == 1
    assert logged(lines, "query_base_data item2330  response" + repr(BaseData(BASE))) == 1


def test_query_empty_answer_and_big5_text(client, server):
    start(client, server)
    server.answer(0x01, "2330", [("1", [])])
    r = client.query_base_data("2330")
    assert (r.ok, r.data) == (True, BaseData([]))
    # 0xAB 0x7C is one character ("四"): its second byte is not a package boundary.
    name = "四維航"
    server.answer(0x16, "5608", [("22", ["5608", name, "15"])])
    r = client.query_otc_base_data("5608")
    assert r.ok and (r.data.stock_name, r.data.industry) == (name, "15")


def test_query_refusals_and_failures(client, server, settings, tmp_path):
    settings.tessaly_default_serverport = closed_port()
    client.start()
    r = client.query_index_data("IX0001")  # enabled, never connected
    assert (r.ok, r.error, r.data) == (False, Error.MSG014, None)
    assert Error.MSG014 in client.on_error.calls
    client.close()

    client.on_error = Recorder()
    client._usersettings = settings
    settings.tessaly_default_serverport = server.port
    start(client, server)
    r = client.query_base_data(2330)  # not text: the frame cannot be built
    assert r.ok is False and isinstance(r.error, TypeError) and r.data is None
    assert client.on_error.calls == ["query_base_data -Exception " + str(r.error)]
    r = client.query_base_data("23\x0130")  # a field separator in the item
    assert r.ok is False and isinstance(r.error, ValueError)
    client.on_error = None
    assert client.query_otc_index_data(None).ok is False
    assert server.requests(sims.QUERY) == []
    lines = log_lines(client, tmp_path)
    assert logged(lines, "query_index_data itemIX0001 begin") == 1
    assert logged(lines, "query_base_data item2330 begin") == 1


# ---- subscriptions --------------------------------------------------------------------------

def test_subscriptions_write_their_frames_and_keep_one_entry(client, server, tmp_path):
    start(client, server)
    assert client.sub_stock("2330") == (True, "")
    assert client.sub_stock("2330") == (True, "")
    assert client.sub_otc("2330") == (True, "")
    assert client.unsub_otc_index("IX0043") == (True, "")  # not held: still written
    reg, unreg = sims.REG_ITEM, sims.UNREG_ITEM
    server.wait_for(lambda: len(server.requests()) == 10)
    assert [(r.head, r.transcode) for r in server.requests()] == \
        [(reg, 0x01), (reg, 0x06), (reg, 0x0C)] * 2 + \
        [(reg, 0x16), (reg, 0x1B), (reg, 0x20), (unreg, 0x21)]
    assert client.get_subscribe() == ["2330"] and client.get_subscribe() is client.subscribes
    for bad in (2330, None, type("S", (str,), {})("2330")):
        with pytest.raises(TypeError, match="Argument 'item' has incorrect type"):
            client.sub_index(bad)
    lines = log_lines(client, tmp_path)
    assert logged(lines, "sub_stock item2330 begin") == 2
    assert logged(lines, "unsub_otc_index itemIX0043 finished") == 1
    assert logged(lines, "get_subscribe 1") == 2


@pytest.mark.parametrize("method, prefix", [
    ("sub_stock", "sub_stock item"),
    ("unsub_stock", "unsub_stock  item"),  # two blanks
    ("sub_otc", "sub_otc item"),
    ("unsub_otc", "unsub_otc  item"),  # two blanks
])
def test_stock_subscriptions_log_their_own_prefix(client, server, tmp_path, method, prefix):
    start(client, server)
    assert getattr(client, method)("2330") == (True, "")
    lines = log_lines(client, tmp_path)
    assert logged(lines, prefix + "2330 begin") == 1
    assert logged(lines, prefix + "2330 finished") == 1


def test_unsubscribe_removes_only_its_own_kind(client, server):
    start(client, server)
    client.sub_index("IX0103")
    client.sub_otc_index("IX0103")
    client.sub_stock("2330")
    assert client.unsub_index("IX0103") == (True, "")
    assert client.subscribes == ["IX0103", "2330"]  # still held as an OTC index
    assert client.unsub_otc("2330") == (True, "")
    assert client.subscribes == ["IX0103", "2330"]  # held as a listed stock, not OTC
    client.unsub_otc_index("IX0103")
    client.unsub_stock("2330")
    assert client.subscribes == []
    server.wait_for(lambda: len(server.requests()) == 1 + 1 + 3 + 1 + 3 + 1 + 3)
    assert server.registered == set()


def test_reconnect_replays_exactly_the_kinds_held(client, server):
    start(client, server)
    client.sub_stock("2330")
    client.sub_index("IX0103")
    client.sub_otc_index("IX0103")
    client.unsub_index("IX0103")
    client.sub_otc("6488")
    server.wait_for(lambda: len(server.requests()) == 3 + 1 + 1 + 1 + 3)
    before = len(server.received)
    client.on_connected = Recorder()
    server.drop()
    client.on_connected.wait()
    # on_connected came after the connect frame and every registration was written.
    server.wait_for(lambda: len(server.received) >= before + 1 + 3 + 1 + 3)
    replay = server.received[before:]
    assert replay[0].head == sims.CONNECTING and replay[0].userid == "U123"
    assert [(r.head, r.transcode, r.item) for r in replay[1:8]] == \
        [(sims.REG_ITEM, c, "2330") for c in (0x01, 0x06, 0x0C)] + \
        [(sims.REG_ITEM, 0x21, "IX0103")] + \
        [(sims.REG_ITEM, c, "6488") for c in (0x16, 0x1B, 0x20)]
    assert server.tick(0x21, "IX0103", [("33", INDEX)])
    assert not server.tick(0x0A, "IX0103", [("10", INDEX)])


# ---- pushes ---------------------------------------------------------------------------------

CALLBACKS = [
    ("on_base_data", "1", BASE, BaseData),
    ("on_otc_base_data", "22", BASE, OTCBaseData),
    ("on_tick_data", "6", TICK, TickData),
    ("on_otc_tick_data", "27", TICK, TickData),
    ("on_index_data", "10", INDEX, IndexData),
    ("on_otc_index_data", "33", INDEX, IndexData),
    ("on_tick_data_open_close", "12", OPEN_CLOSE, TickDataOpenClose),
    ("on_otc_tick_data_open_close", "32", OPEN_CLOSE, TickDataOpenClose),
]


def test_pushes_reach_their_callbacks_in_order(client, server):
    start(client, server)
    seen = []
    for name, *_ in CALLBACKS:
        setattr(client, name, Recorder(into=seen, tag=name))
    packages = [(code, cols) for _, code, cols, _ in CALLBACKS]
    # Ignored: the codes 3 and 24, a padded code, a package without data, empty packages.
    server.push(["", ("3", BASE), *packages[:4], ("24", BASE), (" 1", BASE), ("6", [])])
    server.push([*packages[4:], ""])
    eventually(lambda: len(seen) == 8)
    assert seen == [(name, cls(cols)) for name, _, cols, cls in CALLBACKS]
    assert client.on_error.calls == []

    # A push for a callback that is not set is dropped; the queues never see pushes.
    client.on_tick_data = None
    client.on_index_data.calls.clear()
    server.push([("6", TICK), ("10", INDEX)])
    client.on_index_data.wait()
    assert len(seen) == 9 and client.tick_data_queue.empty()


# Received values read exactly as float() reads them, on both sides of the plain decimal shape
# (at most 15 digits, one point) that is read without the general reader.
PUSHED_VALUES = ["17250.33", "0.1", ".5", "5.", "-0.0", "+2.25", "007.50", "0",
                 "999999999999999", "99999999999999.9", "0.000000000000001",
                 "1234567890123456", "12345678901234.56", "9007199254740993", "1e5",
                 " 3.25 ", "-inf", "nan"]


def test_pushed_values_read_as_float_reads_them(client, server):
    start(client, server)
    client.on_index_data = Recorder()
    server.push([("10", ["IX0001", "093001", text]) for text in PUSHED_VALUES])
    records = client.on_index_data.wait(len(PUSHED_VALUES))
    got = [repr(record.index_value) for record in records]
    assert got == [repr(float(text)) for text in PUSHED_VALUES]


def test_a_bad_package_or_frame_costs_nothing_else(client, server, tmp_path):
    start(client, server)

    def fail(record):
        if record.stock_id == "bad":
            raise RuntimeError("callback broke")

    client.on_tick_data = Recorder(action=fail)
    client.on_index_data = Recorder()
    server.push([("6", TICK), ("6", ["bad"]), ("6", ["2330", "x", "not a price"]),
                 ("10", INDEX)])
    client.on_index_data.wait()
    assert [r.stock_id for r in client.on_tick_data.calls] == ["2330", "bad"]
    errors = client.on_error.wait(2)
    assert errors[0] == "linkwell_on_message -Exception callback broke"
    assert errors[1].startswith("linkwell_on_message -Exception ") and "match_price" in errors[1]

    # Not Big5: nothing of the frame is delivered; the next frame is.
    data = sims.body([("10", INDEX)]) + b"|10\x01\xff\xff"
    with pytest.raises(UnicodeDecodeError) as decoding:
        data.decode("big5")
    server.send(sims.frame(sims.REAL, data))
    server.push([("10", ["IX0043", "1", "2"])])
    calls = client.on_index_data.wait(2)
    assert [c.index_id for c in calls] == ["IX0001", "IX0043"]
    errors = client.on_error.wait(3)
    assert errors[2:] == ["linkwell_on_message -Exception " + str(decoding.value)]
    lines = log_lines(client, tmp_path)
    assert logged(lines, "linkwell_on_message -Exception callback broke") == 1


# ---- connection events and servers ---------------------------------------------------------

def test_connection_errors_and_outage_report(client, server, settings):
    settings.intervalSeconds = 0
    start(client, server)
    client.on_disonnected = Recorder()
    server.refuse()
    server.drop()
    eventually(lambda: "disconnected" in client.on_error.calls)
    client.on_disonnected.wait(len(client.on_disonnected.calls) + 2)
    errors = client.on_error.calls
    assert errors[0].startswith("linkwell_on_message -Exception ")
    assert errors.count("disconnected") == 1
    server.resume()
    client.on_connected.wait(2)


def test_a_connect_frame_that_cannot_be_built_is_reported(client, server, settings, tmp_path):
    settings.userid = None
    client.on_connected = Recorder()
    client.start()
    errors = client.on_error.wait()
    assert errors[0].startswith("linkwell_on_message -Exception ")
    what = errors[0][len("linkwell_on_message -Exception "):]
    assert client.on_connected.calls == [] and server.received == []
    lines = log_lines(client, tmp_path)
    assert logged(lines, "linkwell_on_connected -Exception " + what) == 1


def test_server_switch_by_name(client, server, settings, tmp_path):
    with StockServer() as other:
        settings.tessaly_server_list["B"] = server_entry("B", other.port)
        start(client, server)
        client.sub_index("IX0001")
        assert client.set_sever_by_name("b") is False
        assert client.set_sever_by_name(" B") is False
        assert client.on_error.calls == ["查無主機", "查無主機"]
        assert client.get_current_server() == ("127.0.0.1", server.port)
        assert client.set_sever_by_name("B") is True
        other.wait_for(lambda: len(other.received) >= 2)
        assert (other.received[0].head, other.received[1].transcode) == (sims.CONNECTING, 0x0A)
        assert client.get_current_server() == ("127.0.0.1", other.port)
        assert client.get_server_list() is settings.tessaly_server_list
        lines = log_lines(client, tmp_path)
    order = [next(i for i, x in enumerate(lines) if x.endswith(text))
             for text in ("set_severbyname B begin",
                          "connecting to server 127.0.0.1 %d" % other.port, "set_severbyname OK")]
    assert order == sorted(order)


# ---- through login --------------------------------------------------------------------------

def test_login_starts_the_client_and_logout_closes_it(server, tmp_path, monkeypatch):
    reports = []
    with logged_in(server, "tessaly", tmp_path, monkeypatch, on_error=reports.append) as k:
        t = k.tessaly
        assert "main" in t.get_server_list()
        eventually(lambda: t._linkwell.connected)
        server.answer(0x0A, "IX0001", [("10", INDEX)])
        assert t.query_index_data("IX0001").data == IndexData(INDEX)
        assert t.sub_stock("2330") == (True, "")
        ticks = Recorder()
        t.on_tick_data = ticks
        server.wait_for(lambda: (0x06, "2330") in server.registered)
        assert server.tick(0x06, "2330", [("6", TICK)])
        assert ticks.wait() == [TickData(TICK)]
    assert t.subscribes == [] and t.get_current_server() == (False, Error.MSG011)
    assert reports[-1] == "tessaly_on_error " + Error.MSG011
