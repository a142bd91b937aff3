"""Foreign ticks per second from the simulated quote server to the Python callbacks.

The server writes pre-built push frames as fast as the socket takes them; each frame carries
one "PT" package of a contract with a trade block and a ten-level bid block. The client's
receive thread reads, cuts and parses the frames without the interpreter lock and takes it to
build the records and call `on_tick_data_trade` and `on_tick_data_bid`. Beside it, a plain-Python
receiver builds the same records from the same frames (plain_quote.py).

With --count (and valgrind installed) it also prints callgrind's instructions per frame (one
package: a trade and a bid record) of each receiver.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_orvane.py [frames] [--count]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import callgrind  # noqa: E402
from korvex.quote.orvane import Orvane  # noqa: E402
from plain_quote import PlainForeign  # noqa: E402
from quote_helpers import (COUNTED_FRAMES, ROUNDS, ServedQuote, client_for,  # noqa: E402
                           counter, log_in, median_times, plain_elapsed, print_ratio, timed_send)
from sim import quote as simq  # noqa: E402

CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")
TRADE = simq.kind_block("P1", ["120", "4501.25", "3", "093001"])
BID = simq.kind_block("P2", [v for level in range(10) for v in (f"45{level:02}.25", "5")])


def pushes(frames):
    return simq.foreign_frame(simq.FHEAD_REAL,
                              [simq.foreign_package(CONTRACT, [TRADE, BID])]) * frames


def run(frames):
    server = ServedQuote("sim.quote", "QuoteServer")
    client = client_for(Orvane, "orvane", server, orvnae_max_reg_counts=10)
    total = frames * 2
    on_tick, done, count = counter(total)
    client.on_tick_data_trade = on_tick
    client.on_tick_data_bid = on_tick
    log_in(client, server)
    blob = pushes(frames)
    elapsed, ok = timed_send(server, blob, done)
    client.close()
    server.stop()
    assert ok, "only %d of %d records arrived" % (count(), total)
    return elapsed


def plain_run(frames):
    return plain_elapsed(ServedQuote("sim.quote", "QuoteServer"), PlainForeign,
                         ["on_tick_data_trade", "on_tick_data_bid"], pushes(frames), 2 * frames)


def main():
    if callgrind.counted_run(sys.argv[1:], {"korvex": run, "plain": plain_run}):
        return
    argv, count = callgrind.count_flag(sys.argv[1:])
    frames = int(argv[0]) if argv else 500_000
    elapsed, plain = median_times(lambda: run(frames), lambda: plain_run(frames))
    print("frames %d, two records each, median of %d rounds" % (frames, ROUNDS))
    print("frames per second: %.0f, records per second: %.0f (%.3f s)"
          % (frames / elapsed, 2 * frames / elapsed, elapsed))
    print_ratio("records to on_tick_data_trade and on_tick_data_bid", 2 * frames, elapsed, plain)
    if count:
        callgrind.compare(os.path.abspath(__file__), "frame", *COUNTED_FRAMES)


if __name__ == "__main__":
    main()
