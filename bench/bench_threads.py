"""Orders a second from 1, 2, 4 and 8 threads through one logged-in Kelmark, beside the
plain-Python trading client (plain_trade.py) doing the same, against one order server in a child
process that swallows the frames and counts them.

Each round starts the threads together; each places its share of the orders back to back
(unsigned), and the rate is the orders of the round over the time until the last thread is done.
Rounds alternate between korvex and plain Python; each figure is the median of the rounds. The
server must have read every order of a round before the next one starts. Every order stays in its
client's order book, which makes the garbage collector's full passes longer as the rounds go on
(tens of milliseconds, in rounds of about a tenth of a second): each round starts with a
collection, untimed, so that none that earlier rounds made due falls into it, and the thread counts
take turns at going first (1, 2, 4, 8, then 2, 4, 8, 1, ...). A connection numbers at most 99,999
orders, which bounds the orders of all rounds together.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_threads.py [--orders N] [--rounds R]
"""
import argparse
import gc
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import plain_trade  # noqa: E402
from bench_order_path import both_sides  # noqa: E402
from server_process import WAIT  # noqa: E402
from sim import trade  # noqa: E402

THREADS = (1, 2, 4, 8)
MOST_ORDERS = 99_999 - 2  # a connection's sequence numbers, less the bench's own checks


def _serve(port_out, _stamps, commands):
    """The order server: counts each user's "200" frames and swallows them. ("count", user)
    answers that user's count; None ends."""
    from sim.order_server import OrderServer

    counts = {}

    class CountingServer(OrderServer):
        def _received(self, conn, raw):
            if raw[0] == trade.HEAD_VIPMSG and raw[20:23] == b"200":
                counts[conn.userid] = counts.get(conn.userid, 0) + 1
                return
            super()._received(conn, raw)

    with CountingServer() as server:
        port_out.send(server.port)
        while (command := commands.recv()) is not None:
            commands.send(counts.get(command[1], 0))


def wait_read(server, user, total):
    deadline = time.monotonic() + 60
    while server.ask(("count", user)) < total:
        if time.monotonic() > deadline:
            raise RuntimeError(f"the server read only {server.ask(('count', user))} of {total}")
        time.sleep(0.01)


def round_rate(side, threads, orders):
    """Orders a second of `orders` orders placed by `threads` threads started together."""
    share = orders // threads
    start = threading.Barrier(threads + 1)
    failures = []

    def place():
        start.wait()
        try:
            for _ in range(share):
                side.order()
        except Exception as e:  # noqa: BLE001 - reported after the round
            failures.append(e)

    workers = [threading.Thread(target=place) for _ in range(threads)]
    gc.collect()
    for w in workers:
        w.start()
    start.wait()
    began = time.perf_counter()
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - began
    if failures:
        raise failures[0]
    return share * threads / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orders", type=int, default=8000, help="orders per round")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if args.orders * args.rounds * len(THREADS) > MOST_ORDERS:
        parser.error(f"--orders times --rounds times {len(THREADS)} exceeds {MOST_ORDERS}")
    print(f"load average before: {os.getloadavg()}")
    rates = {(name, n): [] for name in ("korvex", "plain") for n in THREADS}
    with both_sides(_serve) as (server, ours, plain), plain_trade.silenced():
        sent = {ours.user: 0, plain.user: 0}
        for r in range(args.rounds):
            for n in THREADS[r % len(THREADS):] + THREADS[:r % len(THREADS)]:
                for side in ((ours, plain) if r % 2 == 0 else (plain, ours)):
                    rates[side.name, n].append(round_rate(side, n, args.orders))
                    sent[side.user] += args.orders // n * n
                    wait_read(server, side.user, sent[side.user])

    print(f"orders per round {args.orders}, median of {args.rounds} rounds, unsigned, every order "
          "read by the server")
    print(f"  {'threads':>7} {'korvex':>10} {'of 1':>6} {'plain':>10} {'of 1':>6} {'ratio':>7}")
    one = {name: statistics.median(rates[name, 1]) for name in ("korvex", "plain")}
    for n in THREADS:
        a, b = statistics.median(rates["korvex", n]), statistics.median(rates["plain", n])
        print(f"  {n:>7} {a:8,.0f}/s {a / one['korvex']:6.2f} {b:8,.0f}/s {b / one['plain']:6.2f}"
              f" {a / b:7.2f}")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
