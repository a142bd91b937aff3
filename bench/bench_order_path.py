"""The order path of Kelmark beside a plain-Python trading client (plain_trade.py) doing the same
work, in one process, against one stamping order server in a child process (so that it does not
share the interpreter lock with the clients).

Orders go out unsigned, in alternating blocks (korvex, plain, plain, korvex, ...):
- one at a time: the time order() takes to return, and the time from the call until the server
  has cut the whole "200" frame off its socket;
- back to back: a run of order() calls without waiting, its time per order.
Then the server writes one new-order report for every order of the run, and one fill for each,
to each client in one write per batch; the rate is counted from the first to the last on_reply.

Before timing, the bench checks that both clients write the same frame for the same request
(the header's time stamp set alike) and the same "begin" log line. With --count (and valgrind
installed) it also prints callgrind's instructions per order call, back to back, of each client.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_order_path.py [--orders N] [--blocks B]
        [--count]
"""
import argparse
import contextlib
import functools
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import callgrind  # noqa: E402
import plain_trade  # noqa: E402
from server_process import WAIT, Arrivals, ServerProcess, report_frames  # noqa: E402
from sim import trade  # noqa: E402
from sim.broker import ACCOUNTS, PASSWORD, USERID, Broker  # noqa: E402

ACCOUNT = "1234567"  # the simulated user's account that may order
PLAIN_USER = "PLAIN"
FIELDS = dict(actno=ACCOUNT, productid="TXFA7", bs="B", ordertype="L", price=20000, orderqty=1,
              ordercondition="R", opencloseflag="0", note="bench")


# ---- the server (child process) --------------------------------------------------------------

def _serve(port_out, stamps, commands, stamping=True):
    """Runs the simulated order server. Every "200" frame is stamped (monotonic clock, shared by
    the processes of the machine) as soon as it is cut off the socket (unless `stamping` is
    false), stored as its user's last frame, and swallowed. Commands: ("frame", user) answers that user's last frame;
    ("reports" | "fills", user, [seq, ...]) builds one report per sequence number for that
    user's connection, answers "ready", then writes the batch once "go" comes; None ends."""
    from sim.order_server import OrderServer

    last = {}

    class StampingServer(OrderServer):
        def _received(self, conn, raw):
            if raw[0] == trade.HEAD_VIPMSG and raw[20:23] == b"200":
                if stamping:
                    stamps.send(time.perf_counter_ns())
                last[conn.userid] = raw
                return
            super()._received(conn, raw)

    with StampingServer() as server:
        port_out.send(server.port)
        while (command := commands.recv()) is not None:
            if command[0] == "frame":
                commands.send(last.get(command[1]))
                continue
            kind, user, seqs = command
            frames = report_frames(kind, seqs, ACCOUNT)
            conn = next(c for c in reversed(server.connections) if c.userid == user)
            blob = b"".join(frames)
            commands.send("ready")
            commands.recv()
            conn.send(blob)


# ---- the clients -----------------------------------------------------------------------------


class Side:
    """One client under test: how it orders, its user on the server, what it measured."""

    def __init__(self, name, client, obj, user):
        self.name, self.client, self.obj, self.user = name, client, obj, user
        self.calls, self.reads, self.per_order, self.seqs = [], [], [], []

    def order(self):
        r = self.client.order(self.obj)
        if not r.issend:
            raise RuntimeError(f"{self.name}: {r.errormsg}")
        return r.seq


def korvex_side(server):
    from korvex.korvex import Korvex
    from korvex.trade.mondrel import DOrderObject

    broker = Broker(ports={"kelmark": server.port})
    broker.start()
    broker.profile["checkmode"] = "0"
    k = Korvex()
    connected = threading.Event()
    k.kelmark.on_connected = lambda *_: connected.set()
    result = k.login(broker.url, USERID, PASSWORD, "", "")
    if not result.ok or not connected.wait(WAIT):
        raise RuntimeError(f"login failed: {result}")
    # The server stays silent while it only reads orders: no heartbeat probe during a run.
    k.kelmark._linkwell.alive_interval = 3600
    return broker, k, Side("korvex", k.kelmark, DOrderObject(**FIELDS), USERID)


def plain_side(server, company):
    os.makedirs("logs", exist_ok=True)
    client = plain_trade.PlainTradeClient(
        PLAIN_USER, {ACCOUNT: plain_trade.Account(company, ACCOUNT)},
        os.path.join("logs", "plain.txt"))
    client.connect("127.0.0.1", server.port)
    return Side("plain", client, plain_trade.DOrderObject(**FIELDS), PLAIN_USER)


def last_line(path, needle):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if needle in line]
    return lines[-1].split(" ", 2)[2]  # without the date and time


def check_alike(server, k, plain):
    """The plain client writes korvex's frame for the same request, and the same begin line."""
    seq = k.order()
    server.read_stamp()
    frame = server.ask(("frame", k.user))
    account = plain.client.accounts[ACCOUNT]
    request = plain.client.request(plain.obj, account)
    request.loginid = USERID
    time_text = frame[1:10].decode()
    _, sent = plain_trade.request_frame("200", seq, plain_trade.order_body(request), time_text)
    if sent != frame:
        raise RuntimeError(f"frames differ:\n korvex {frame!r}\n plain  {sent!r}")
    plain.order()
    server.read_stamp()
    deadline = time.monotonic() + WAIT
    while True:
        try:
            ours = last_line(os.path.join("logs", "kelmark.txt"), " begin")
            theirs = last_line(os.path.join("logs", "plain.txt"), " begin")
            break
        except (OSError, IndexError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    if ours != theirs:
        raise RuntimeError(f"begin lines differ:\n korvex {ours}\n plain  {theirs}")


def one_at_a_time(server, side, n):
    for _ in range(n):
        start = time.perf_counter_ns()
        seq = side.order()
        returned = time.perf_counter_ns()
        read = server.read_stamp()
        side.calls.append((returned - start) / 1e3)
        side.reads.append((read - start) / 1e3)
        side.seqs.append(seq)


def back_to_back(server, side, n):
    start = time.perf_counter_ns()
    for _ in range(n):
        side.seqs.append(side.order())
    side.per_order.append((time.perf_counter_ns() - start) / 1e3 / n)
    for _ in range(n):
        server.read_stamp()


def report_rate(server, side, kind):
    arrivals = Arrivals(len(side.seqs))
    side.client.on_reply = arrivals
    server.write(kind, side.user, side.seqs)
    if not arrivals.done.wait(300):
        raise RuntimeError(f"{side.name}: only {arrivals.count} of {len(side.seqs)} {kind}")
    return arrivals.rate()


def counted_orders(name, n):
    """`n` orders back to back from one client ("korvex" or "plain"), for callgrind."""
    server = ServerProcess(functools.partial(_serve, stamping=False))
    broker = k = side = None
    try:
        if name == "korvex":
            broker, k, side = korvex_side(server)
        else:
            side = plain_side(server, next(a["company"] for a in ACCOUNTS
                                           if a["actno"] == ACCOUNT))
        with plain_trade.silenced():
            for _ in range(n):
                side.order()
    finally:
        close_sides(server, broker, k, side if name == "plain" else None)


@contextlib.contextmanager
def both_sides(serve):
    """The order server in its process, the korvex and the plain side, in a work folder that the
    clients' logs go below; all closed at the end. Gives (server, ours, plain)."""
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        server = ServerProcess(serve)
        broker = k = plain = None
        try:
            broker, k, ours = korvex_side(server)
            plain = plain_side(server, next(a["company"] for a in ACCOUNTS
                                            if a["actno"] == ACCOUNT))
            yield server, ours, plain
        finally:
            close_sides(server, broker, k, plain)
            os.chdir("/")


def close_sides(server, broker, k, plain):
    if k:
        k.logout()
    if broker:
        broker.stop()
    if plain:
        plain.client.close()
    server.stop()


def p99(values):
    return statistics.quantiles(values, n=100)[98]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orders", type=int, default=1000, help="orders per block")
    parser.add_argument("--blocks", type=int, default=6)
    parser.add_argument("--count", action="store_true",
                        help="also count instructions per order under callgrind")
    if callgrind.counted_run(sys.argv[1:], {"korvex": functools.partial(counted_orders, "korvex"),
                                            "plain": functools.partial(counted_orders, "plain")}):
        return
    args = parser.parse_args()
    print(f"load average before: {os.getloadavg()}")
    with both_sides(_serve) as (server, ours, theirs), plain_trade.silenced():
        check_alike(server, ours, theirs)
        for side in (ours, theirs):  # warm-up
            one_at_a_time(server, side, 200)
            side.calls.clear(), side.reads.clear(), side.seqs.clear()
        for block in range(args.blocks):
            order = (ours, theirs) if block % 2 == 0 else (theirs, ours)
            for side in order:
                one_at_a_time(server, side, args.orders)
            for side in order:
                back_to_back(server, side, args.orders)
        rates = {side.name: {kind: report_rate(server, side, kind)
                             for kind in ("reports", "fills")}
                 for side in (ours, theirs)}

    print(f"orders: {args.blocks} blocks of {args.orders} per client and kind, unsigned; "
          "frames and begin lines alike")
    rows = [("order() call, median", lambda s: statistics.median(s.calls)),
            ("order() call, 99th percentile", lambda s: p99(s.calls)),
            ("order() to frame read, median", lambda s: statistics.median(s.reads)),
            ("back to back, per order (median)", lambda s: statistics.median(s.per_order))]
    print(f"  {'':<34} {'korvex':>10} {'plain':>10} {'ratio':>7}")
    for label, value in rows:
        a, b = value(ours), value(theirs)
        print(f"  {label:<34} {a:8.1f}us {b:8.1f}us {a / b:7.2f}")
    n = len(ours.seqs)
    for kind, label in (("reports", "order reports to on_reply"), ("fills", "fills to on_reply")):
        a, b = rates["korvex"][kind], rates["plain"][kind]
        print(f"  {label:<34} {a:9,.0f}/s {b:9,.0f}/s {a / b:7.2f}  (n={n}, rate ratio)")
    print(f"load average after: {os.getloadavg()}")
    if args.count:
        callgrind.compare(os.path.abspath(__file__), "order", 300, 2300, caller=True)


if __name__ == "__main__":
    main()
