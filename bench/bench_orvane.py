"""Foreign ticks per second from the simulated quote server to the Python callbacks.

The server writes pre-built push frames as fast as the socket takes them; each frame carries
one "PT" package of a contract with a trade block and a ten-level bid block. The client's
receive thread reads, cuts and parses the frames without the interpreter lock and takes it to
build the records and call `on_tick_data_trade` and `on_tick_data_bid`.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_orvane.py [frames]
"""

import os
import sys
import tempfile
import threading
import time
from types import SimpleNamespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from korvex.quote.orvane import Orvane  # noqa: E402
from sim import quote as simq  # noqa: E402
from sim.quote import QuoteServer  # noqa: E402

CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")
TRADE = simq.kind_block("P1", ["120", "4501.25", "3", "093001"])
BID = simq.kind_block("P2", [v for level in range(10) for v in (f"45{level:02}.25", "5")])


def run(frames):
    os.chdir(tempfile.mkdtemp())
    server = QuoteServer().start()
    client = Orvane()
    client._usersettings = SimpleNamespace(
        userid="BENCH", auth_orvane=True, orvane_default_serverip="127.0.0.1",
        orvane_default_serverport=server.port, orvane_server_list={}, intervalSeconds=30,
        orvnae_max_reg_counts=10)
    connected = threading.Event()
    client.on_connected = connected.set
    total = frames * 2
    done = threading.Event()
    count = 0

    def on_tick(record):
        nonlocal count
        count += 1
        if count == total:
            done.set()

    client.on_tick_data_trade = on_tick
    client.on_tick_data_bid = on_tick
    client.start()
    assert connected.wait(5), "not connected"
    server.wait_for(lambda: server.connections)
    blob = simq.foreign_frame(simq.FHEAD_REAL, [simq.foreign_package(CONTRACT, [TRADE, BID])])
    blob *= frames
    begin = time.perf_counter()
    threading.Thread(target=server.send, args=(blob,), daemon=True).start()
    ok = done.wait(120)
    elapsed = time.perf_counter() - begin
    client.close()
    server.stop()
    assert ok, "only %d of %d records arrived" % (count, total)
    return elapsed


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 500_000
    elapsed = run(frames)
    print("frames %d, two records each" % frames)
    print("frames per second: %.0f, records per second: %.0f (%.3f s)"
          % (frames / elapsed, 2 * frames / elapsed, elapsed))


if __name__ == "__main__":
    main()
