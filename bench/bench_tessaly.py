"""Ticks per second from the simulated stock quote server to a Python `on_tick_data`.

The server writes pre-built Big5 push frames as fast as the socket takes them; the client's
receive thread reads, cuts and splits them without the interpreter lock, then decodes each body
once and calls the callback once per package. Beside it, a plain-Python receiver builds the same
records from the same frames (plain_quote.py).

    PYTHONPATH=build/<name>/pkg python3 bench/bench_tessaly.py [frames] [packages per frame]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from korvex.quote.tessaly import Tessaly  # noqa: E402
from plain_quote import PlainStock  # noqa: E402
from quote_helpers import (client_for, counter, log_in, plain_elapsed, print_ratio,  # noqa: E402
                           timed_send)
from sim.stock import StockServer, push  # noqa: E402

TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]


def run(frames, per_frame):
    server = StockServer().start()
    client = client_for(Tessaly, "tessaly", server)
    total = frames * per_frame
    on_tick, done, count = counter(total)
    client.on_tick_data = on_tick
    log_in(client, server)
    blob = push([("6", TICK)] * per_frame) * frames
    elapsed, ok = timed_send(server, blob, done)
    assert ok, "only %d of %d ticks" % (count(), total)
    client.close()
    server.stop()
    return elapsed


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    per_frame = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    elapsed = run(frames, per_frame)
    ticks = frames * per_frame
    print("%d frames of %d packages: %.2f s, %.0f ticks/s, %.2f us per tick"
          % (frames, per_frame, elapsed, ticks / elapsed, elapsed / ticks * 1e6))
    blob = push([("6", TICK)] * per_frame) * frames
    plain = plain_elapsed(StockServer().start(), PlainStock, ["on_tick_data"], blob, ticks)
    print_ratio("ticks to on_tick_data", ticks, elapsed, plain)


if __name__ == "__main__":
    main()
