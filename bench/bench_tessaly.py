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
from quote_helpers import (ROUNDS, ServedQuote, client_for, counter, log_in,  # noqa: E402
                           median_times, plain_elapsed, print_ratio, timed_send)
from sim.stock import push  # noqa: E402

TICK = ["2330", "093001", "581.5", "3", "12000", "581", "582"]


def run(frames, per_frame):
    server = ServedQuote("sim.stock", "StockServer")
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
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    per_frame = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    ticks = frames * per_frame
    blob = push([("6", TICK)] * per_frame) * frames
    elapsed, plain = median_times(
        lambda: run(frames, per_frame),
        lambda: plain_elapsed(ServedQuote("sim.stock", "StockServer"), PlainStock,
                              ["on_tick_data"], blob, ticks))
    print("%d frames of %d packages, median of %d rounds: %.2f s, %.0f ticks/s, %.2f us per tick"
          % (frames, per_frame, ROUNDS, elapsed, ticks / elapsed, elapsed / ticks * 1e6))
    print_ratio("ticks to on_tick_data", ticks, elapsed, plain)


if __name__ == "__main__":
    main()
