"""What a client's log says when a limit ended the drain of its close: which limit, and how many
written bytes the broker's TCP had not acknowledged. A broker that never reads leaves part of a
large send unacknowledged; one that read everything leaves none, though it never closes. The
drain's five-second cap is shortened through the session's `_drain_cap`."""

import re
import threading
import time

import pytest

from korvex.quote.pelquin import Pelquin
from sim import wire
from sim.tcp import TcpPeer, frame

from helpers import WAIT, Recorder, WaitingSend, client_settings

LINE = re.compile(r"close -(.*), with (\d+) written bytes not acknowledged")
QUIET = "the server sent nothing for a second"
CAPPED = "the server still sent at the drain's cap"


def stalled_send(client, conn):
    """A send that waits for a broker that never reads: part of it stays unacknowledged."""
    return WaitingSend(client._linkwell)


def everything_read(client, conn):
    """A send the broker reads to its end; the broker then keeps its side open."""
    def read():
        while conn.sock.recv(1 << 16):
            pass

    threading.Thread(target=read, daemon=True).start()
    client._linkwell.socket.sendall(b"0" * (4 << 20))


def keeps_sending(conn, stop):
    """The broker sends a frame every 50 ms until `stop` is set, so no quiet second ends the
    drain."""
    def send():
        while not stop.wait(0.05):
            try:
                conn.send(frame(wire.ALIVE))
            except OSError:
                return

    threading.Thread(target=send, daemon=True).start()


# what the client writes, whether the broker goes on sending, the limit named, the figure
CASES = {
    "never read": (stalled_send, False, QUIET, lambda n: n > 0),
    "all read": (everything_read, False, QUIET, lambda n: n == 0),
    "never read, still sending": (stalled_send, True, CAPPED, lambda n: n > 0),
}


@pytest.mark.parametrize("case", CASES.keys())
def test_the_close_logs_how_its_drain_ended(case, tmp_path, monkeypatch):
    write, sending, limit, figure = CASES[case]
    monkeypatch.chdir(tmp_path)
    stop = threading.Event()
    with TcpPeer(reading=False) as peer:
        c = Pelquin()
        c.on_error = Recorder()
        c.on_connected = Recorder()
        c._usersettings = client_settings("pelquin", peer.port, [])
        try:
            c.start()
            c.on_connected.wait()
            conn = peer.wait_connection()
            written = write(c, conn)
            if sending:
                c._linkwell._drain_cap = 0.5
                keeps_sending(conn, stop)
            began = time.monotonic()
            c.close()
            took = time.monotonic() - began
            if written is not None:
                written.ended()
        finally:
            stop.set()
            c.close()
    assert took < WAIT, took
    log = (tmp_path / "logs" / "pelquin.txt").read_text(encoding="utf-8")
    [(said, count)] = LINE.findall(log)
    assert said == limit and figure(int(count)), (said, count)
