"""Orders a second from 1, 2, 4 and 8 threads through one logged-in Kelmark, beside the
plain-Python trading client (plain_trade.py) doing the same, against one order server in a child
process that swallows the frames and counts them.

Each side keeps a pool of threads for each count, started once, as an application keeps its
threads: a thread's first orders run on cold caches, which is not what this bench measures. Each
round wakes one pool's threads together; each places its share of the orders back to back
(unsigned), and the rate is the orders of the round over the time until the last thread is done.
Rounds alternate between korvex and plain Python, so that every round follows a round of the
other side (in a run of korvex rounds, the third and fourth ran faster than the first two, by a
tenth or more), and the thread counts take turns at going first (1, 2, 4, 8, then 2, 4, 8, 1,
...). The server must have read every order of a round before the next one starts.
Every order stays in its client's order book, which makes the garbage collector's full passes
longer as the rounds go on: each round starts with a collection, untimed, so that none that
earlier rounds made due falls into it.

The server stands in for a broker on another machine: it runs on CPUs of its own
(ServerProcess.pin_apart), and it drains its socket on its own schedule rather than sleeping in a
read that each order frame must wake: a sender on this machine would otherwise pay for waking the
server's reader (on another CPU) whenever it finds the reader asleep, which depends on the timing
of the stream more than on the client.

A connection numbers at most 99,999 orders; a session (a server, a login and a plain client, all
fresh) holds `--rounds` rounds of each count, and the bench runs `--sessions` of them. This
machine's speed drifts by a third or more over tens of seconds, and a cycle of the four counts
takes about four seconds: "of 1" is the median over cycles of a count's rate over the one-thread
rate of the same cycle, which that drift leaves alone. Each rate is the median of its rounds.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_threads.py [--orders N] [--rounds R]
        [--sessions S]
"""
import argparse
import gc
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import plain_trade  # noqa: E402
from bench_order_path import both_sides  # noqa: E402
from sim import trade, wire  # noqa: E402

THREADS = (1, 2, 4, 8)
MOST_ORDERS = 99_999 - 2  # a connection's sequence numbers, less the bench's own checks
DRAIN_PAUSE = 0.0005  # how long the server's reader sleeps when its socket is empty


def _serve(port_out, _stamps, commands):
    """The order server: counts each user's "200" frames and swallows them. ("count", user)
    answers that user's count; None ends."""
    from sim.order_server import OrderServer

    counts = {}

    class CountingServer(OrderServer):
        def _frames(self, sock):
            rest = b""
            while True:
                try:
                    data = sock.recv(1 << 20, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    time.sleep(DRAIN_PAUSE)
                    continue
                except OSError:
                    return
                if not data:
                    return
                frames, rest = wire.cut_frames(rest + data)
                yield frames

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


class Pool:
    """`threads` threads that place a side's orders, a round at a time."""

    def __init__(self, side, threads):
        self.side, self.threads, self.share = side, threads, 0
        self.go = threading.Barrier(threads + 1)
        self.done = threading.Barrier(threads + 1)
        self.failures = []
        self.workers = [threading.Thread(target=self._work, daemon=True) for _ in range(threads)]
        for w in self.workers:
            w.start()

    def _work(self):
        while True:
            self.go.wait()
            if self.share == 0:
                return
            try:
                for _ in range(self.share):
                    self.side.order()
            except Exception as e:  # noqa: BLE001 - raised after the round
                self.failures.append(e)
            self.done.wait()

    def round_rate(self, orders):
        """Orders a second of `orders` orders placed by the pool's threads woken together;
        returns the orders placed beside it."""
        self.share = orders // self.threads
        gc.collect()
        self.go.wait()
        began = time.perf_counter()
        self.done.wait()
        elapsed = time.perf_counter() - began
        if self.failures:
            raise self.failures[0]
        return self.share * self.threads / elapsed, self.share * self.threads

    def close(self):
        self.share = 0
        self.go.wait()
        for w in self.workers:
            w.join()


def session(rates, args, cycle):
    """One server, login and plain client: `args.rounds` rounds of each count on each side."""
    with both_sides(_serve) as (server, ours, plain), plain_trade.silenced():
        pinned = server.pin_apart()
        pools = {(side.name, n): Pool(side, n) for side in (ours, plain) for n in THREADS}
        try:
            sent = {ours.user: 0, plain.user: 0}
            for r in range(args.rounds):
                turn = (cycle + r) % len(THREADS)
                for n in THREADS[turn:] + THREADS[:turn]:
                    for side in ((ours, plain) if (cycle + r) % 2 == 0 else (plain, ours)):
                        rate, placed = pools[side.name, n].round_rate(args.orders)
                        rates[side.name][n].append(rate)
                        sent[side.user] += placed
                        wait_read(server, side.user, sent[side.user])
        finally:
            for pool in pools.values():
                pool.close()
    return pinned


def of_one(rates, n):
    """The median over cycles of the `n`-thread rate over the one-thread rate of that cycle."""
    return statistics.median(r / one for r, one in zip(rates[n], rates[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orders", type=int, default=8000, help="orders per round")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of each count per session")
    parser.add_argument("--sessions", type=int, default=5)
    args = parser.parse_args()
    if args.orders * args.rounds * len(THREADS) > MOST_ORDERS:
        parser.error(f"--orders times --rounds times {len(THREADS)} exceeds {MOST_ORDERS}")
    print(f"load average before: {os.getloadavg()}")
    rates = {name: {n: [] for n in THREADS} for name in ("korvex", "plain")}
    for s in range(args.sessions):
        pinned = session(rates, args, s * args.rounds)

    rounds = args.rounds * args.sessions
    print(f"orders per round {args.orders}, median of {rounds} rounds in {args.sessions} sessions, "
          "unsigned, every order read by the server; "
          + (f"server on CPUs {sorted(pinned[1])}, clients on the others"
             if pinned else "too few CPUs to run the server apart"))
    print(f"  {'threads':>7} {'korvex':>10} {'of 1':>6} {'plain':>10} {'of 1':>6} {'ratio':>7}")
    for n in THREADS:
        a, b = statistics.median(rates["korvex"][n]), statistics.median(rates["plain"][n])
        print(f"  {n:>7} {a:8,.0f}/s {of_one(rates['korvex'], n):6.2f} {b:8,.0f}/s "
              f"{of_one(rates['plain'], n):6.2f} {a / b:7.2f}")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
