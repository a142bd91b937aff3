"""The log-in of the five TCP clients on each new connection, seen from the server: the connect
frame comes first and every registration follows it once; an order or a snapshot query made
while the log-in is under way waits for it (bounded) and is refused when it fails; a log-in whose
frames cannot be built ends the connection, so the client connects again."""

import threading
import time
from dataclasses import dataclass
from types import SimpleNamespace
from typing import Callable

import pytest

from korvex.quote.orvane import Orvane
from korvex.quote.pelquin import Pelquin
from korvex.quote.tessaly import Tessaly
from korvex.core.error import Error
from korvex.quote.veltrix import FContract
from korvex.trade.brostel import Brostel
from korvex.trade.kelmark import Kelmark
from korvex.trade.mondrel import DOrderObject
from korvex.trade.veltrix import FOrderObject
from sim import quote as simq
from sim import stock as sims
from sim import trade as simt
from sim.order_server import ack_frame
from sim.tcp import TcpPeer

from helpers import WAIT, GateHeldSettings, HeldLogIn, Recorder, client_settings, eventually

ES = ("CME", "ES", "202703", "", "")


def trade_kind(raw):
    if raw[0] == simt.HEAD_CONNECTING:
        return "connect"
    if raw[0] == simt.HEAD_VIPMSG:
        return {b"SU1": "reg", b"200": "request", b"210": "request"}.get(
            simt.read_frame(raw).function)
    return None


@dataclass
class Kind:
    """One client: how it is made and set up, and how the server tells its frames apart."""

    cls: type
    key: str
    connect_head: int
    reg_head: int = None              # registrations: frames with this head (quote clients)
    subscribe: Callable = None        # registers one product; none for the trading clients
    request: Callable = None          # an order or a snapshot query; its result
    request_head: int = None          # the snapshot query's head (quote clients)
    frames_per_subscription: int = 1
    failure: str = "linkwell_on_connected -Exception "
    extra: dict = None
    subscribe_failure: str = None     # the first words of a failed subscription's answer
    unsubscribe: Callable = None      # quote clients: takes out what `subscribe` registered

    def settings(self, port):
        return client_settings(self.key, port, {}, **(self.extra or {}))

    def frame_kind(self, raw):
        if self.reg_head is None:
            return trade_kind(raw)
        return {self.connect_head: "connect", self.reg_head: "reg",
                self.request_head: "request"}.get(raw[0])

    def not_connected(self, result):
        """True for the refusal of a request whose connection is not up."""
        return self.refused(result, "MSG014")

    def refused(self, result, code):
        """True for the refusal of a request with Error.<code>."""
        text = getattr(Error, code)
        if self.reg_head is None:
            return (result.issend, result.errorcode, result.errormsg) == (False, code, text)
        return (result.ok, result.error) == (False, text)


def trade_extra(key):
    account = SimpleNamespace(company="F020000", actno="1234567", alloworder=True)
    return {key + "_limit_counts": 100, "url": "http://127.0.0.1:9", "checkmode": "0",
            "accounts": {"1234567": account}}


def domestic_order(client):
    return client.order(DOrderObject(actno="1234567", productid="TXFA7", bs="B", ordertype="L",
                                     price=20000, orderqty=2, ordercondition="R",
                                     opencloseflag="0"))


def foreign_order(client):
    return client.order(FOrderObject(actno="1234567", exchange="CME", symbol="ES",
                                     maturitymonthyear="202703", putorcall="F", bs="B",
                                     ordertype="L", price=5000.25, orderqty=2,
                                     ordercondition="R", opencloseflag="0"))


PELQUIN = Kind(Pelquin, "pelquin", simq.HEAD_CONNECTING, simq.REG_ITEM,
               lambda c: c.subscribe_high_low("TXFA4"),
               request=lambda c: c.query_tick_data_trade("TXFA4"), request_head=simq.HEAD_QUERY,
               extra={"pelqiun_max_reg_counts": 50}, subscribe_failure="註冊發生失敗 ",
               unsubscribe=lambda c: c.unsubscribe_high_low("TXFA4"))
ORVANE = Kind(Orvane, "orvane", simq.HEAD_CONNECTING, simq.FREG_ITEM,
              lambda c: c.subscribe(*ES), failure="linkwell_on_message -Exception ",
              request=lambda c: c.query_tick_data_trade(*ES), request_head=simq.FHEAD_QUERY,
              extra={"orvnae_max_reg_counts": 50}, subscribe_failure="註冊商品發生失敗 ",
              unsubscribe=lambda c: c.unsubscribe(*ES))
TESSALY = Kind(Tessaly, "tessaly", sims.CONNECTING, sims.REG_ITEM,
               lambda c: c.sub_stock("2330"), frames_per_subscription=3,
               failure="linkwell_on_message -Exception ",
               request=lambda c: c.query_tick_data("2330"), request_head=sims.QUERY,
               subscribe_failure="註冊發生失敗 ", unsubscribe=lambda c: c.unsub_stock("2330"))
KELMARK = Kind(Kelmark, "kelmark", simt.HEAD_CONNECTING, request=domestic_order,
               extra=trade_extra("kelmark"))
BROSTEL = Kind(Brostel, "brostel", simt.HEAD_CONNECTING, request=foreign_order,
               extra=trade_extra("brostel"))
QUOTE_CLIENTS = [PELQUIN, ORVANE, TESSALY]
ALL_CLIENTS = QUOTE_CLIENTS + [KELMARK, BROSTEL]


@pytest.fixture(name="peer")
def peer_fixture():
    with TcpPeer() as p:
        yield p


def made(kind, port, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    client = kind.cls()
    client.on_error = Recorder()
    client._usersettings = kind.settings(port)
    return client


def kinds_of(kind, conn):
    """The connect frames and registrations a closed connection received, in order."""
    conn.wait_closed()
    return [k for k in map(kind.frame_kind, conn.frames) if k]


# ---- a connect or replay frame that cannot be built ---------------------------------------

def bad_userid(value):
    def spoil(client):
        client._usersettings.userid = value
    return spoil


def bad_pelquin_entry(client):
    assert client.subscribe_high_low("TXFA4") == (True, "")
    client.i021_subscribes.append(None)


def bad_orvane_entry(client):
    assert client.subscribe(*ES) == (True, "")
    client.subscribes.append(FContract("CME", "NQ", 202703, "", "", 0, 0))


USERID = "userid must be str, not int"
TOO_LONG = "'H' format requires 0 <= number <= 65535"   # the frame's body length field


@pytest.mark.parametrize("kind, spoil, sent, why", [
    (PELQUIN, bad_userid(12345), [], USERID),
    (ORVANE, bad_userid(12345), [], USERID),
    (TESSALY, bad_userid(12345), [], USERID),
    (KELMARK, bad_userid("x" * 70000), [], TOO_LONG),
    (BROSTEL, bad_userid("x" * 70000), [], TOO_LONG),
    (PELQUIN, bad_pelquin_entry, ["connect", "reg"], "productid must be str, not NoneType"),
    (ORVANE, bad_orvane_entry, ["connect", "reg"], "ym must be str, not int"),
], ids=["pelquin-userid", "orvane-userid", "tessaly-userid", "kelmark-userid",
        "brostel-userid", "pelquin-replay", "orvane-replay"])
def test_a_log_in_that_cannot_be_built_ends_the_connection(kind, spoil, sent, why, peer,
                                                           tmp_path, monkeypatch):
    client = made(kind, peer.port, tmp_path, monkeypatch)
    client.on_connected = Recorder()
    try:
        client.start()
        client.on_connected.wait()
        client._linkwell.reconnect_interval = 0.2
        spoil(client)
        peer.wait_connection(1).drop()
        # The next log-in fails and is reported; then the client shuts its connection down and
        # the session connects again after its pause.
        conn = peer.wait_connection(2)
        assert kinds_of(kind, conn) == sent
        peer.wait_connection(3)
        assert kind.failure + why in client.on_error.calls
        assert len(client.on_connected.calls) == 1
    finally:
        client.close()


# ---- registrations made while the connection is being opened ------------------------------

TRIALS = 50


@pytest.mark.parametrize("kind", QUOTE_CLIENTS, ids=lambda k: k.key)
def test_a_subscription_at_start_follows_the_connect_frame_once(kind, peer, tmp_path,
                                                                monkeypatch):
    client = made(kind, peer.port, tmp_path, monkeypatch)
    settings = client._usersettings
    try:
        for trial in range(1, TRIALS + 1):
            client._usersettings = settings
            client.on_connected = Recorder()
            client.start()
            assert kind.subscribe(client) == (True, "")
            client.on_connected.wait()
            client.close()
            got = kinds_of(kind, peer.wait_connection(trial))
            assert got == ["connect"] + ["reg"] * kind.frames_per_subscription, trial
    finally:
        client.close()


class EagerOrderServer(TcpPeer):
    """An order server that acknowledges a connection as soon as it accepts it, ahead of the
    connect frame."""

    def _accepted(self, sock):
        sock.sendall(ack_frame())
        super()._accepted(sock)


@pytest.mark.parametrize("kind", [KELMARK, BROSTEL], ids=lambda k: k.key)
def test_report_subscriptions_follow_the_connect_frame_once(kind, tmp_path, monkeypatch):
    with EagerOrderServer() as peer:
        client = made(kind, peer.port, tmp_path, monkeypatch)
        settings = client._usersettings
        try:
            for trial in range(1, TRIALS + 1):
                client._usersettings = settings
                client.start()
                peer.wait_connection(trial).wait_frames(2)
                client.close()
                assert kinds_of(kind, peer.wait_connection(trial)) == ["connect", "reg"], trial
        finally:
            client.close()


# ---- subscriptions without a connection ----------------------------------------------------

# client, product, True to register or False to unregister -> the answer; two products
REGISTRATIONS = {
    "pelquin": (lambda c, p, on: (c.subscribe_high_low if on else c.unsubscribe_high_low)(p),
                "TXFA4", "TXFB4"),
    "orvane": (lambda c, p, on: (c.subscribe if on else c.unsubscribe)("CME", "ES", p, "", ""),
               "202703", "202706"),
    "tessaly": (lambda c, p, on: (c.sub_stock if on else c.unsub_stock)(p), "2330", "2317"),
}


@pytest.mark.parametrize("kind", QUOTE_CLIENTS, ids=lambda k: k.key)
def test_a_product_unsubscribed_while_the_link_is_down_is_not_replayed(kind, peer, tmp_path,
                                                                      monkeypatch):
    register, kept, dropped = REGISTRATIONS[kind.key]
    n = kind.frames_per_subscription
    client = made(kind, peer.port, tmp_path, monkeypatch)
    client.on_connected, client.on_disonnected = Recorder(), Recorder()
    try:
        client.start()
        client.on_connected.wait()
        client._linkwell.reconnect_interval = 30   # the session pauses: no connection
        for product in (kept, dropped):
            assert register(client, product, True) == (True, "")
        peer.wait_connection(1).drop(reset=True)
        client.on_disonnected.wait()
        assert register(client, dropped, False)[0] is False   # written on the broken connection
        client._linkwell.reconnect_interval = 0.2
        client._connect()
        client.on_connected.wait(2)
        register(client, kept, False)   # written after the replay: its end
        frames = peer.wait_connection(2).wait_frames(1 + 2 * n)
        regs = [f for f in frames if kind.frame_kind(f) == "reg"]
        assert len(regs) == n and all(kept.encode() in f for f in regs)
    finally:
        client.close()


@pytest.mark.parametrize("kind", QUOTE_CLIENTS, ids=lambda k: k.key)
def test_a_subscription_without_a_server_is_refused_as_not_connected(kind, tmp_path,
                                                                    monkeypatch):
    client = made(kind, 1, tmp_path, monkeypatch)
    setattr(client._usersettings, kind.key + "_default_serverip", None)
    try:
        client.start()
        assert kind.subscribe(client) == (False, Error.MSG014)
        assert client.on_error.calls == ["不允許連線", Error.MSG014]
    finally:
        client.close()


# ---- orders and snapshot queries made while the log-in is under way -----------------------

def held_reconnect(kind, peer, tmp_path, monkeypatch):
    """A started client whose connection was dropped and made again, its connected handler held
    at its first line (connected, not logged in); the client and the held log-in."""
    client = made(kind, peer.port, tmp_path, monkeypatch)
    client.on_connected = Recorder()
    client.timeoutinterval = 0.2   # quote clients: no answer comes
    client.start()
    client.on_connected.wait()
    held = HeldLogIn(client)
    client._linkwell.reconnect_interval = 0.2
    peer.wait_connection(1).drop()
    held.wait_held()
    assert client._linkwell.connected
    return client, held


@pytest.mark.parametrize("kind", ALL_CLIENTS, ids=lambda k: k.key)
def test_a_request_during_the_log_in_waits_for_it(kind, peer, tmp_path, monkeypatch):
    client, held = held_reconnect(kind, peer, tmp_path, monkeypatch)
    try:
        client._linkwell.reconnect_interval = WAIT   # the bound of the wait
        held.release_after(0.2)   # a request written at once would release it by its log line
        kind.request(client)
        conn = peer.wait_connection(2)
        conn.wait_frames(2)
        assert [k for k in map(kind.frame_kind, conn.frames) if k] == ["connect", "request"]
    finally:
        held.release()
        client.close()


@pytest.mark.parametrize("kind", ALL_CLIENTS, ids=lambda k: k.key)
def test_a_request_is_refused_when_the_log_in_does_not_finish_in_time(kind, peer, tmp_path,
                                                                      monkeypatch):
    client, held = held_reconnect(kind, peer, tmp_path, monkeypatch)
    try:
        assert kind.not_connected(kind.request(client))   # waited reconnect_interval
        held.release()
        client.on_connected.wait(2)
        conn = peer.wait_connection(2)
        conn.wait_frames(1)
        assert [k for k in map(kind.frame_kind, conn.frames) if k] == ["connect"]
    finally:
        held.release()
        client.close()


SPOILED_USERID = {"kelmark": "x" * 70000, "brostel": "x" * 70000}


@pytest.mark.parametrize("kind", ALL_CLIENTS, ids=lambda k: k.key)
def test_a_request_is_refused_when_the_log_in_fails(kind, peer, tmp_path, monkeypatch):
    client, held = held_reconnect(kind, peer, tmp_path, monkeypatch)
    try:
        client._linkwell.reconnect_interval = 30   # the wait ends with the failure, not at this
        client._usersettings.userid = SPOILED_USERID.get(kind.key, 12345)
        held.release_after(0.2)
        began = time.monotonic()
        assert kind.not_connected(kind.request(client))
        assert time.monotonic() - began < 10   # the failure ended the wait, not the 30 s
        assert kinds_of(kind, peer.wait_connection(2)) == []
    finally:
        held.release()
        client.close()


@pytest.mark.parametrize("kind", ALL_CLIENTS, ids=lambda k: k.key)
def test_a_request_waiting_for_the_log_in_is_refused_when_close_begins(kind, peer, tmp_path,
                                                                        monkeypatch):
    client, held = held_reconnect(kind, peer, tmp_path, monkeypatch)
    closing = threading.Thread(target=client.close)   # waits for the held handler's thread
    try:
        client._linkwell.reconnect_interval = 30   # the wait ends with the close, not at this
        results = []
        asking = threading.Thread(target=lambda: results.append(kind.request(client)))
        asking.start()
        eventually(lambda: any("begin" in line for line in held.lines[1:]))  # its begin line
        closing.start()
        asking.join(WAIT)
        assert not asking.is_alive()
        assert kind.refused(results[0], "MSG011")
    finally:
        held.release()
        if closing.is_alive():
            closing.join(WAIT)
        client.close()
    assert kinds_of(kind, peer.wait_connection(2)) == []


# ---- a log-in step that stalls ---------------------------------------------------------------

STALL = 1.0   # reconnect_interval while a log-in step stalls: the bound of a request's wait


def refused_in_time(kind, client, unsubscribe=False):
    """Makes the kind's request, then its subscription (quote clients) and, with `unsubscribe`,
    its unsubscription, each of which must be refused as made while the connection is down within
    about reconnect_interval (STALL)."""
    calls = [(kind.request, kind.not_connected)]
    if kind.subscribe:
        failed = (False, kind.subscribe_failure + Error.MSG014)
        calls.append((kind.subscribe, lambda result: result == failed))
    if unsubscribe:
        calls.append((kind.unsubscribe,
                      lambda result: result[0] is False and result[1].endswith(Error.MSG014)))
    for call, refused in calls:
        began = time.monotonic()
        result = call(client)
        took = time.monotonic() - began
        assert refused(result) and took < 3 * STALL, (result, took)


@pytest.mark.parametrize("kind", ALL_CLIENTS, ids=lambda k: k.key)
def test_requests_end_within_reconnect_interval_while_a_log_in_step_stalls(kind, peer, tmp_path,
                                                                          monkeypatch):
    # The log-in step of the next connection stalls while it holds the client's log-in gate, as
    # one whose write waits for a broker that takes nothing: requests made meanwhile do not wait
    # for it, and none of them goes out once it has logged in.
    # An unsubscription refused so still takes its product out of what the log-in replays.
    client = made(kind, peer.port, tmp_path, monkeypatch)
    client.on_connected = Recorder()
    client.timeoutinterval = 0.2   # quote clients: a query written gets no answer
    try:
        client.start()
        client.on_connected.wait()
        if kind.unsubscribe:
            assert kind.subscribe(client) == (True, "")
        settings = client._usersettings = GateHeldSettings(client._usersettings)
        client._linkwell.reconnect_interval = 0.2
        peer.wait_connection(1).drop()
        try:
            assert settings.held.wait(WAIT)   # connected again; its log-in step stalls
            client._linkwell.reconnect_interval = STALL
            refused_in_time(kind, client, unsubscribe=kind.unsubscribe is not None)
        finally:
            settings.released.set()
        client.on_connected.wait(2)
    finally:
        client.close()
    assert kinds_of(kind, peer.wait_connection(2)) == ["connect"]


def test_requests_end_within_reconnect_interval_while_a_replay_waits_for_a_slow_broker(
        peer, tmp_path, monkeypatch):
    # The next connection's broker takes its replay (20 MB) a little at a time: each frame goes
    # within reconnect_interval, the whole replay takes several. A query and a subscription made
    # during it do not wait for it.
    kind = PELQUIN
    client = made(kind, peer.port, tmp_path, monkeypatch)
    client._usersettings.pelqiun_max_reg_counts = 400
    client.on_connected = Recorder()
    client.timeoutinterval = 0.2
    try:
        client.start()
        client.on_connected.wait()
        for i in range(340):
            assert client.subscribe_high_low("TX%03d" % i + "x" * 60000) == (True, "")
        first = peer.wait_connection(1)
        first.wait_frames(341, timeout=30)
        client._linkwell.reconnect_interval = STALL
        client._linkwell.alive_interval = 60
        peer.read_pause = 0.02   # 64 KiB at most every 20 ms, once the connect frame came
        first.drop()
        peer.wait_connection(2).wait_frames(1)   # the replay follows its connect frame
        refused_in_time(kind, client)
    finally:
        peer.close()   # the close's drain does not wait for the slow reader
        client.close()


# ---- the application's on_connected inside the connected handler's guard ------------------

@pytest.mark.parametrize("kind", ALL_CLIENTS, ids=lambda k: k.key)
def test_an_on_error_raising_for_on_connected_is_a_failure_of_the_handler(kind, peer, tmp_path,
                                                                          monkeypatch):
    client = made(kind, peer.port, tmp_path, monkeypatch)

    def on_connected():
        raise ValueError("app")

    def relay(what):
        if isinstance(what, ValueError):
            raise RuntimeError("relay")

    client.on_connected, client.on_error = on_connected, Recorder(action=relay)
    try:
        client.start()
        seen = client.on_error.wait(2)
        assert isinstance(seen[0], ValueError)
        assert seen[1] == kind.failure + "relay"
    finally:
        client.close()
    # The handler's guard reported it, logged it with the relay's traceback and returned
    # normally.
    log = (tmp_path / "logs" / f"{kind.key}.txt").read_text(encoding="utf-8").splitlines()
    messages = [line.split(" ", 2)[2] for line in log]
    at = messages.index("linkwell_on_connected -Exception relay")
    assert messages[at + 1] == "Traceback (most recent call last):"
    assert messages[-1] == "RuntimeError: relay"
