"""Ticks per second from the simulated stock quote server to a Python `on_tick_data`.

The server writes pre-built Big5 push frames as fast as the socket takes them; the client's
receive thread reads, cuts and splits them without the interpreter lock, then decodes each body
once and calls the callback once per package. Beside it, a plain-Python receiver builds the same
records from the same frames (plain_quote.py).

With --count (and valgrind installed) it also prints callgrind's instructions per tick of each
receiver, from frames of one package.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_tessaly.py [frames] [packages per frame]
        [--count]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import callgrind  # noqa: E402
from korvex.quote.tessaly import Tessaly  # noqa: E402
from plain_quote import PlainStock  # noqa: E402
from quote_helpers import (COUNTED_FRAMES, ROUNDS, ServedQuote, client_for,  # noqa: E402
                           counter, log_in, median_times, plain_elapsed, print_ratio, timed_send)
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


def plain_run(frames, per_frame=1):
    return plain_elapsed(ServedQuote("sim.stock", "StockServer"), PlainStock, ["on_tick_data"],
                         push([("6", TICK)] * per_frame) * frames, frames * per_frame)


def main():
    if callgrind.counted_run(sys.argv[1:], {"korvex": lambda n: run(n, 1), "plain": plain_run}):
        return
    argv, count = callgrind.count_flag(sys.argv[1:])
    frames = int(argv[0]) if len(argv) > 0 else 1_000_000
    per_frame = int(argv[1]) if len(argv) > 1 else 1
    ticks = frames * per_frame
    elapsed, plain = median_times(lambda: run(frames, per_frame),
                                  lambda: plain_run(frames, per_frame))
    print("%d frames of %d packages, median of %d rounds: %.2f s, %.0f ticks/s, %.2f us per tick"
          % (frames, per_frame, ROUNDS, elapsed, ticks / elapsed, elapsed / ticks * 1e6))
    print_ratio("ticks to on_tick_data", ticks, elapsed, plain)
    if count:
        callgrind.compare(os.path.abspath(__file__), "tick", *COUNTED_FRAMES)


if __name__ == "__main__":
    main()
