"""Ticks per second from the simulated quote server to a Python `on_tick_data_trade`, beside a
plain-Python receiver building the same records from the same frames (plain_quote.py).

The server writes pre-built push frames as fast as the socket takes them; the client's receive
thread reads, cuts and parses them and calls the callback once per package. Beside it a probe
thread keeps asking for the interpreter lock: every gap in its clock readings longer than
PROBE_GAP is time the lock was held elsewhere, which (with the main thread waiting) is the
receive thread handing frames over. Its sum divided by the frames gives the lock hold time
per frame. The probe competes for the lock, so throughput is measured in a run without it.

With --count (and valgrind installed) it also prints callgrind's instructions per tick of each
receiver, from frames of one package.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_pelquin.py [frames] [packages per frame]
        [--count]
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import callgrind  # noqa: E402
from korvex.quote.pelquin import Pelquin  # noqa: E402
from plain_quote import PlainDomestic  # noqa: E402
from quote_helpers import (COUNTED_FRAMES, ROUNDS, ServedQuote, client_for,  # noqa: E402
                           counter, log_in, median_times, plain_elapsed, print_ratio, timed_send)
from sim.quote import push_frame  # noqa: E402

PROBE_GAP = 20e-6
TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]


class Probe(threading.Thread):
    """Sums the gaps in which another thread held the interpreter lock."""

    def __init__(self):
        super().__init__(daemon=True)
        self.held = 0.0
        self.longest = 0.0
        self.running = True

    def run(self):
        clock = time.perf_counter
        last = clock()
        while self.running:
            now = clock()
            gap = now - last
            if gap > PROBE_GAP:
                self.held += gap
                self.longest = max(self.longest, gap)
            last = now


def run(frames, per_frame, with_probe):
    server = ServedQuote("sim.quote", "QuoteServer")
    client = client_for(Pelquin, "pelquin", server, pelqiun_max_reg_counts=10)
    total = frames * per_frame
    on_tick, done, count = counter(total)
    client.on_tick_data_trade = on_tick
    log_in(client, server)
    blob = push_frame([("21", TRADE)] * per_frame) * frames

    probe = Probe()
    if with_probe:
        # the receive thread asks for the lock often; let the probe give it up quickly
        sys.setswitchinterval(1e-5)
        probe.start()
    # the server writes from its own process, so the probe sees only the client
    elapsed, ok = timed_send(server, blob, done)
    probe.running = False
    if with_probe:
        probe.join()
        sys.setswitchinterval(0.005)
    client.close()
    server.stop()
    assert ok, "only %d of %d ticks arrived" % (count(), total)
    return elapsed, probe.held, probe.longest


def plain_run(frames, per_frame=1):
    return plain_elapsed(ServedQuote("sim.quote", "QuoteServer"), PlainDomestic,
                         ["on_tick_data_trade"], push_frame([("21", TRADE)] * per_frame) * frames,
                         frames * per_frame)


def main():
    if callgrind.counted_run(sys.argv[1:], {"korvex": lambda n: run(n, 1, with_probe=False),
                                            "plain": plain_run}):
        return
    argv, count = callgrind.count_flag(sys.argv[1:])
    frames = int(argv[0]) if len(argv) > 0 else 1_000_000
    per_frame = int(argv[1]) if len(argv) > 1 else 1
    ticks = frames * per_frame
    elapsed, plain = median_times(lambda: run(frames, per_frame, with_probe=False)[0],
                                  lambda: plain_run(frames, per_frame))
    print("frames %d, packages per frame %d, median of %d rounds" % (frames, per_frame, ROUNDS))
    print("ticks per second: %.0f (%.3f s)" % (ticks / elapsed, elapsed))
    print_ratio("ticks to on_tick_data_trade", ticks, elapsed, plain)
    elapsed, held, longest = run(frames, per_frame, with_probe=True)
    print("with the lock probe running: %.0f ticks per second" % (ticks / elapsed))
    print("interpreter lock held per frame: %.2f us (longest gap seen by the probe %.0f us)"
          % (held / frames * 1e6, longest * 1e6))
    if count:
        callgrind.compare(os.path.abspath(__file__), "tick", *COUNTED_FRAMES)


if __name__ == "__main__":
    main()
