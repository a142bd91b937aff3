"""Foreign snapshot queries from one thread: queries per second, what the process keeps after
them, and (with --count and valgrind installed) callgrind's instructions per query.

The simulated server runs in a child process and answers every query with one reply package
of the asked contract holding a record of each of the seven kinds, then the end package, as the
broker does. The client asks `query_tick_data_trade` of one contract again and again; the other
six records of every reply are of no query. After the run it prints the growth of the
process's resident memory and the sizes of the seven reply queues. Instructions are counted for
the caller's thread (the query itself) and the whole process (with the receive thread's
reading of the replies).

With --threads N it runs N threads side by side instead for --seconds (10), each asking queries
of random kinds for a contract of its own, and prints how many answers came and how many of them
were the record of another contract than the one asked.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_orvane_queries.py [queries] [--count]
    PYTHONPATH=build/<name>/pkg python3 bench/bench_orvane_queries.py --threads 6 [--seconds S]
"""

import argparse
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import callgrind  # noqa: E402
from korvex.quote.orvane import Orvane  # noqa: E402
from quote_helpers import ServedQuote, client_for, log_in  # noqa: E402
from sim import quote as simq  # noqa: E402
from sim.quote import QuoteServer  # noqa: E402

LEVELS = [v for level in range(10) for v in (f"45{level:02}.25", "5")]
BLOCKS = [simq.kind_block("P1", ["120", "4501.25", "3", "093001"]),
          simq.kind_block("P2", LEVELS), simq.kind_block("P3", LEVELS),
          simq.kind_block("P4", ["4500.5", "7", "4501", "8"]),
          simq.kind_block("P5", ["4510", "4490.75"]), simq.kind_block("P6", ["4495", "4505"]),
          simq.kind_block("P7", ["4499", "4502.5"])]
QUEUES = ("tickdatatrade", "tickdatabid", "tickdataoffer", "tickdataimplied", "tickdatahighlow",
          "tickdataopenclose", "tickdatasettle")
METHODS = ("query_tick_data_trade", "query_tick_data_bid", "query_tick_data_offer",
           "query_tick_data_implied", "query_tick_data_high_low", "query_tick_data_open_close",
           "query_tick_data_settle")
COUNTED_QUERIES = (500, 1500)  # queries of the small and the large run under callgrind


class AnsweringServer(QuoteServer):
    """Answers every foreign query with a record of each kind of the asked contract."""

    def __init__(self):
        super().__init__()
        self.query_answer = lambda req: [
            simq.foreign_frame(simq.FHEAD_QUERY, [simq.foreign_package(simq.contract_block(
                req.exchange, req.symbol, req.ym, req.strike, req.cp, "100", "1"), BLOCKS)]),
            simq.foreign_frame(simq.FHEAD_QUERY, [simq.FOREIGN_END])]


def resident_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run(queries, report=False):
    server = ServedQuote("bench_orvane_queries", "AnsweringServer")
    client = client_for(Orvane, "orvane", server, orvnae_max_reg_counts=10)
    log_in(client, server)
    before = resident_mb()
    begin = time.perf_counter()
    for _ in range(queries):
        r = client.query_tick_data_trade("CME", "ES", "202703", "", "")
        assert r.ok, r
    elapsed = time.perf_counter() - begin
    if report:
        print("queries %d: %.0f per second (%.3f s, load average %.2f)"
              % (queries, queries / elapsed, elapsed, os.getloadavg()[0]))
        print("resident memory %.1f -> %.1f MB; reply queues %s"
              % (before, resident_mb(), [getattr(client, q + "_queue").qsize() for q in QUEUES]))
    client.close()
    server.stop()


def run_threads(threads, seconds):
    server = ServedQuote("bench_orvane_queries", "AnsweringServer")
    client = client_for(Orvane, "orvane", server, orvnae_max_reg_counts=10)
    log_in(client, server)
    tallies = [[0, 0] for _ in range(threads)]  # [answers, of another contract]
    end = time.monotonic() + seconds

    def ask(i):
        ym, pick = "%06d" % (100001 + i), random.Random(i)
        while time.monotonic() < end:
            r = getattr(client, pick.choice(METHODS))("CME", "NQ", ym, "", "")
            assert r.ok, r
            tallies[i][0] += 1
            tallies[i][1] += r.data.ym != ym

    running = [threading.Thread(target=ask, args=(i,)) for i in range(threads)]
    for t in running:
        t.start()
    for t in running:
        t.join()
    print("%d threads, %.0f s: %d answers, %d of another contract (load average %.2f)"
          % (threads, seconds, sum(a for a, _ in tallies), sum(w for _, w in tallies),
             os.getloadavg()[0]))
    client.close()
    server.stop()


def main():
    if callgrind.counted_run(sys.argv[1:], {"korvex": run}):
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("queries", type=int, nargs="?", default=20_000)
    parser.add_argument("--count", action="store_true")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    if args.threads:
        run_threads(args.threads, args.seconds)
        return
    run(args.queries, report=True)
    if not args.count:
        return
    if not callgrind.available():
        print("valgrind is not installed: no instruction counts")
        return
    caller, process = callgrind.per_unit([os.path.abspath(__file__), "--counted-run", "korvex"],
                                         *COUNTED_QUERIES)
    print(f"callgrind instructions per query: caller's thread {caller:,.0f}, whole process "
          f"{process:,.0f}")


if __name__ == "__main__":
    main()
