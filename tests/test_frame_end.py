"""A frame whose length field says more than follows puts the stream out of step: on each of the
three channels the client reports it once and reconnects, and what comes after the reconnect
reaches the application again. Run over a table of one client per channel, logged in through
the facade against the simulated broker."""

import contextlib
from dataclasses import dataclass
from typing import Callable

import pytest

from korvex.korvex import Korvex
from sim import quote as simq
from sim import stock as sims
from sim import wire
from sim.broker import PASSWORD, USERID, Broker
from sim.order_server import OrderServer, reply_frame
from sim.quote import QuoteServer
from sim.stock import StockServer

from helpers import Recorder
from trading_clients import domestic_order

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]
REPORT = dict(exectype="0", orderno="N9", orderqty="1", leavesqty="1", ordercondition="R",
              investoracno="1234567", statuscode="0000")


def lengthened(frame):
    """`frame` with a length field one byte longer than its body: the frame seems to end on
    the first byte of whatever follows it."""
    n = wire.body_length(frame)
    return frame[:48] + wire.length_bytes(n + 1) + frame[50:]


@dataclass(frozen=True)
class Channel:
    key: str                  # the facade's client, and the broker's port key
    server_class: type
    callback: str             # the client's callback that the check waits on
    frame: Callable           # a frame of the channel that reaches `callback`
    deliver: Callable         # (client, server): makes one record reach `callback`
    end: int                  # the channel's end byte

    def __str__(self):
        return self.key


def connects(server):
    n = server.connects
    return n if isinstance(n, int) else len(n)


CHANNELS = (
    Channel("kelmark", OrderServer, "on_reply", lambda: reply_frame(**REPORT),
            lambda client, server: client.order(domestic_order(orderqty=1)), 0x0A),
    Channel("pelquin", QuoteServer, "on_tick_data_trade",
            lambda: simq.push_frame([("21", TRADE)]),
            lambda client, server: server.push([("21", TRADE)]), 0x0A),
    Channel("tessaly", StockServer, "on_tick_data", lambda: sims.push([("6", TICK)]),
            lambda client, server: server.push([("6", TICK)]), 0xAA),
)


@contextlib.contextmanager
def logged_in(channel, tmp_path, monkeypatch):
    """A facade logged in with the channel's client on a started simulated server; its
    on_error, the client's on_connected and the channel's callback recorded."""
    monkeypatch.chdir(tmp_path)
    with channel.server_class() as server, Broker(ports={channel.key: server.port}) as broker:
        k = Korvex()
        k.on_error = Recorder()
        client = getattr(k, channel.key)
        client.on_connected = Recorder()
        setattr(client, channel.callback, Recorder())
        try:
            assert k.login(broker.url, USERID, PASSWORD, "", "").ok
            client.on_connected.wait()
            client._linkwell.reconnect_interval = 0.2
            yield k, client, server
        finally:
            k.logout()


@pytest.mark.parametrize("channel", CHANNELS, ids=str)
def test_false_length_is_reported_once_and_the_link_comes_back(channel, tmp_path, monkeypatch):
    with logged_in(channel, tmp_path, monkeypatch) as (k, client, server):
        received = getattr(client, channel.callback)
        channel.deliver(client, server)
        received.wait(1)

        server.send(lengthened(channel.frame()) + channel.frame())
        client.on_connected.wait(2)
        server.wait_for(lambda: connects(server) >= 2)
        channel.deliver(client, server)
        received.wait(2)
        # The frame after the false one went with the connection; the next is delivered.
        assert len(received.calls) == 2
        errors = [e for e in k.on_error.calls if e.startswith(channel.key)]
        assert len(errors) == 1, errors
        found = channel.frame()[0]
        assert f"is 0x{found:02x}, not the end byte 0x{channel.end:02x}" in errors[0], errors


@pytest.mark.parametrize("channel", CHANNELS, ids=str)
def test_false_length_that_nothing_completes_expires_the_connection(channel, tmp_path, monkeypatch):
    """A length field that promises 65,520 bytes, none of which follow: what comes after it (the
    answers to the probe included) piles up inside the false frame, so the connection is silent, is
    probed and expires, and the reconnect brings it back in step."""
    with logged_in(channel, tmp_path, monkeypatch) as (k, client, server):
        server.heartbeats = True
        lw = client._linkwell
        lw.alive_interval, lw.reconnect_interval = 1.0, 0.3
        server.send(channel.frame()[:48] + wire.length_bytes(0xFFF0))
        client.on_connected.wait(2)
        server.wait_for(lambda: connects(server) >= 2)
        received = getattr(client, channel.callback)
        channel.deliver(client, server)
        received.wait(1)
        assert any("expired heartbeat'" in e for e in k.on_error.calls), k.on_error.calls
