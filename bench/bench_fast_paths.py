"""Instructions per order call and per received tick, kind by kind, of korvex builds side by side:
each build's `pkg` folder (a developer build, scripts/dev.sh) is counted doing the same work under
callgrind (callgrind.py), and beside a tick the plain-Python receiver's count where plain_quote.py
has its kind. Given a build with the shortcuts past the interpreter and one without
(-DKORVEX_FAST_PATHS=OFF), it shows what they save.

An order call is counted on the caller's thread (orders back to back, as bench_order_path.py
--count); a tick in the whole process, from frames of one package of that kind pushed by the
simulated server (a foreign package holds the contract and that kind's block alone).

    python3 bench/bench_fast_paths.py BUILD_PKG [BUILD_PKG...] [--only WORD,...] [--jobs N]

`--only` counts the operations whose name holds one of the words ("order,pelquin 2,P2");
`--jobs` counted runs go side by side (default 2; each takes one core).
"""
import argparse
import concurrent.futures
import functools
import os
import platform
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)

import callgrind  # noqa: E402
from quote_helpers import (COUNTED_FRAMES, ServedQuote, client_for, counter,  # noqa: E402
                           log_in, plain_elapsed, timed_send)
from sim import quote as simq  # noqa: E402
from sim import stock as sims  # noqa: E402

ORDERS = (300, 2300)  # orders of the small and the large counted run

CONTRACT = simq.contract_block("CME", "ES", "202703", "", "", "100", "1")
LEVELS = [v for level in range(10) for v in (f"45{level:02}.25", "5")]
BOOK = ["TXFA4", "090001"] + [v for level in range(10) for v in (f"170{level:02}", "3")]
TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]

# Quote kinds: (client module, class, settings key and extra settings, server, plain receiver,
# frame of `n` packages of the kind). Each pushed package makes one record.
DOMESTIC = ("korvex.quote.pelquin", "Pelquin", "pelquin", dict(pelqiun_max_reg_counts=10),
            ("sim.quote", "QuoteServer"), "PlainDomestic")
FOREIGN = ("korvex.quote.orvane", "Orvane", "orvane", dict(orvnae_max_reg_counts=10),
           ("sim.quote", "QuoteServer"), "PlainForeign")
STOCK = ("korvex.quote.tessaly", "Tessaly", "tessaly", {}, ("sim.stock", "StockServer"),
         "PlainStock")


def domestic(code, fields):
    return lambda n: simq.push_frame([(code, fields)] * n)


def foreign(code, fields):
    package = simq.foreign_package(CONTRACT, [simq.kind_block(code, fields)])
    return lambda n: simq.foreign_frame(simq.FHEAD_REAL, [package] * n)


def stock(code, columns):
    return lambda n: sims.push([(code, columns)] * n)


TICKS = {
    "pelquin 21 trade": (DOMESTIC, domestic("21", TRADE), True),
    "pelquin 25 high and low": (DOMESTIC, domestic("25", ["TXFA4", "090001", "17100", "16900"]),
                                False),
    "pelquin 27 pre-open trade": (DOMESTIC, domestic("27", TRADE), False),
    "pelquin 26 opening": (DOMESTIC, domestic("26", ["TXFA4", "084500", "17000"]), False),
    "pelquin 15 index": (DOMESTIC, domestic("15", ["TXF", "090001", "17000.5"]), False),
    "pelquin 22 five levels": (DOMESTIC, domestic("22", BOOK), False),
    "pelquin 28 pre-open five levels": (DOMESTIC, domestic("28", BOOK), False),
    "orvane P1 trade": (FOREIGN, foreign("P1", ["120", "4501.25", "3", "093001"]), True),
    "orvane P2 bids": (FOREIGN, foreign("P2", LEVELS), True),
    "orvane P3 offers": (FOREIGN, foreign("P3", LEVELS), False),
    "orvane P4 implied": (FOREIGN, foreign("P4", ["4501", "2", "4502", "3"]), False),
    "orvane P5 high and low": (FOREIGN, foreign("P5", ["4510", "4490"]), False),
    "orvane P6 open and close": (FOREIGN, foreign("P6", ["4500", "4505"]), False),
    "orvane P7 settlement": (FOREIGN, foreign("P7", ["4500", "4501"]), False),
    "tessaly 1 basic data": (STOCK, stock("1", ["2330", "TSMC", "24", "0", "580", "638", "522",
                                                "1000"]), False),
    "tessaly 6 trade": (STOCK, stock("6", ["2330", "093001", "581.5", "3", "12000", "581",
                                           "582"]), True),
    "tessaly 12 open and close": (STOCK, stock("12", ["2330", "20261213", "580", "590", "575",
                                                     "588", "30000"]), False),
    "tessaly 10 index": (STOCK, stock("10", ["IX0001", "093001", "22000.5"]), False),
}
OPERATIONS = ["order call", *TICKS]


# ---- the counted runs (children) -------------------------------------------------------------

def korvex_ticks(name, n):
    (module, cls, key, extra, served, _), frame, _ = TICKS[name]
    server = ServedQuote(*served)
    client = client_for(getattr(__import__(module, fromlist=[cls]), cls), key, server, **extra)
    on_tick, done, count = counter(n)
    for attr in dir(client):
        if attr.startswith("on_") and attr not in ("on_connected", "on_disonnected", "on_error"):
            setattr(client, attr, on_tick)
    log_in(client, server)
    _, ok = timed_send(server, frame(1) * n, done)
    client.close()
    server.stop()
    assert ok, "only %d of %d ticks arrived" % (count(), n)


def plain_ticks(name, n):
    import plain_quote

    (*_, served, receiver), frame, _ = TICKS[name]
    callbacks = [a for a in dir(getattr(plain_quote, receiver)) if a.startswith("on_")]
    plain_elapsed(ServedQuote(*served), getattr(plain_quote, receiver), callbacks, frame(1) * n, n)


def korvex_orders(n):
    import bench_order_path

    bench_order_path.counted_orders("korvex", n)


def sides():
    made = {"order call": korvex_orders}
    for name, (_, _, plain) in TICKS.items():
        made[name] = functools.partial(korvex_ticks, name)
        if plain:
            made["plain " + name] = functools.partial(plain_ticks, name)
    return made


# ---- the table (parent) ----------------------------------------------------------------------

def count(operation, pkg):
    """Instructions per unit of `operation` with the korvex of `pkg` (None: the plain receiver)."""
    env = callgrind.child_env()
    paths = [p for p in env["PYTHONPATH"].split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join([pkg, *paths] if pkg else paths)
    side = operation if pkg else "plain " + operation
    units = ORDERS if operation == "order call" else COUNTED_FRAMES
    caller, process = callgrind.per_unit([os.path.abspath(__file__), "--counted-run", side],
                                         *units, env=env)
    return caller if operation == "order call" else process


def main():
    if callgrind.counted_run(sys.argv[1:], sides()):
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+", help="pkg folders of korvex builds")
    parser.add_argument("--only", default="")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    if not callgrind.available():
        print("valgrind is not installed: no instruction counts")
        return
    builds = [os.path.abspath(b) for b in args.builds]
    words = args.only.split(",")
    operations = [o for o in OPERATIONS if any(w in o for w in words)]
    runs = [(o, b) for o in operations for b in builds]
    runs += [(o, None) for o in operations if o in TICKS and TICKS[o][2]]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        counted = dict(zip(runs, pool.map(lambda run: count(*run), runs)))

    print(f"callgrind instructions per unit, CPython {platform.python_version()} "
          f"(load average {os.getloadavg()[0]:.2f})")
    for i, b in enumerate(builds):
        print(f"  build {i + 1}: {b}")
    head = "".join(f"{'build %d' % (i + 1):>10}" + ("" if i == 0 else f"{'saves':>7}")
                   for i in range(len(builds)))
    print(f"{'operation':<34}{head}{'plain':>10}{'ratio':>7}")
    for o in operations:
        first = counted[(o, builds[0])]
        line = f"{o:<34}{first:>10,.0f}"
        for b in builds[1:]:
            other = counted[(o, b)]
            line += f"{other:>10,.0f}{(other - first) / other:>7.0%}"
        plain = counted.get((o, None))
        if plain:
            line += f"{plain:>10,.0f}{plain / first:>7.1f}"
        print(line)
    print("saves: what build 1 saves over that build; ratio: plain Python over build 1")


if __name__ == "__main__":
    main()
