"""Kelmark end to end, against the simulated order server run in a child process (so that it
does not share the interpreter lock with the client).

1. Kelmark.order() to the frame read by the server: per order, the time from the call until
   the server has cut the whole "200" frame off its socket, and the time the call takes to
   return; median and 99th percentile over N orders, one at a time, unsigned (check mode "0")
   and signed (check mode "1", RSA 2048 key).
2. Reports per second delivered to on_reply: the server writes one new-order report for every
   order of the unsigned run, then one fill for each, in one write per batch; the rate is
   counted from the first to the last on_reply of the batch.

Run with the package on PYTHONPATH: python3 bench/bench_kelmark.py [--orders N]
"""
import argparse
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from server_process import WAIT, Arrivals, ServerProcess, report_frames  # noqa: E402
from sim import certs, trade  # noqa: E402
from sim.broker import PASSWORD, USERID, Broker  # noqa: E402

ACCOUNT = "1234567"  # the simulated user's account that may order


# ---- the server (child process) --------------------------------------------------------------

def _serve(port_out, stamps, commands):
    """Runs the simulated order server. Every "200" frame is stamped (monotonic clock, shared by
    the processes of the machine) as soon as it is cut off the socket, and swallowed. Commands:
    ("reports" | "fills", [seq, ...]) builds one report per sequence number, answers "ready",
    then writes the batch once "go" comes; None ends."""
    from sim.order_server import OrderServer

    class StampingServer(OrderServer):
        def _received(self, conn, raw):
            if raw[0] == trade.HEAD_VIPMSG and raw[20:23] == b"200":
                stamps.send(time.perf_counter_ns())
                return
            super()._received(conn, raw)

    with StampingServer() as server:
        port_out.send(server.port)
        while (command := commands.recv()) is not None:
            kind, seqs = command
            frames = report_frames(kind, seqs, ACCOUNT)
            blob = b"".join(frames)
            commands.send("ready")
            commands.recv()
            server.send(blob)


# ---- the client ------------------------------------------------------------------------------


def logged_in(server, checkmode, cert):
    from korvex.korvex import Korvex

    broker = Broker(ports={"kelmark": server.port})
    broker.start()
    broker.profile["checkmode"] = checkmode
    k = Korvex()
    connected = threading.Event()
    k.kelmark.on_connected = lambda *_: connected.set()
    ca_path, ca_password = (str(cert.rsa.p12), cert.password) if checkmode != "0" else ("", "")
    result = k.login(broker.url, USERID, PASSWORD, ca_path, ca_password)
    if not result.ok or not connected.wait(WAIT):
        raise RuntimeError(f"login failed: {result}")
    # The server stays silent while it only reads orders: no heartbeat probe during a run.
    k.kelmark._linkwell.alive_interval = 3600
    return broker, k


def order_latencies(server, km, n):
    """(call-to-read, call-return) times in microseconds, and the sequence numbers."""
    from korvex.trade.mondrel import DOrderObject

    obj = DOrderObject(actno=ACCOUNT, productid="TXFA7", bs="B", ordertype="L", price=20000,
                       orderqty=1, ordercondition="R", opencloseflag="0", note="bench")
    for _ in range(200):  # warm-up
        assert km.order(obj).issend
        server.read_stamp()
    reads, calls, seqs = [], [], []
    for _ in range(n):
        start = time.perf_counter_ns()
        r = km.order(obj)
        returned = time.perf_counter_ns()
        if not r.issend:
            raise RuntimeError(r.errormsg)
        read = server.read_stamp()
        reads.append((read - start) / 1e3)
        calls.append((returned - start) / 1e3)
        seqs.append(r.seq)
    return reads, calls, seqs


def summary(label, values):
    cuts = statistics.quantiles(values, n=100)
    print(f"  {label:<34} median {statistics.median(values):8.1f} us   "
          f"p99 {cuts[98]:8.1f} us   (n={len(values)})")


def report_rate(server, km, kind, seqs):
    arrivals = Arrivals()
    km.on_reply = arrivals
    arrivals.expect(len(seqs))
    server.write(kind, seqs)
    if not arrivals.done.wait(120):
        raise RuntimeError(f"only {arrivals.count} of {len(seqs)} {kind} reached on_reply")
    return arrivals.rate()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orders", type=int, default=10000)
    args = parser.parse_args()
    print(f"load average before: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)  # the clients' logs go below it
        os.mkdir("certs")
        cert = certs.make(os.path.join(work, "certs"))
        server = ServerProcess(_serve)
        try:
            for checkmode, label in (("0", "unsigned"), ("1", "signed")):
                broker, k = logged_in(server, checkmode, cert)
                try:
                    reads, calls, seqs = order_latencies(server, k.kelmark, args.orders)
                    print(f"Kelmark.order(), {label} (check mode {checkmode}):")
                    summary("call to frame read by the server", reads)
                    summary("call returns", calls)
                    if checkmode == "0":
                        for kind in ("reports", "fills"):
                            rate = report_rate(server, k.kelmark, kind, seqs)
                            what = "order reports" if kind == "reports" else "fills"
                            print(f"  {what} to on_reply: {rate:,.0f} /s (n={len(seqs)})")
                finally:
                    k.logout()
                    broker.stop()
        finally:
            server.stop()
            os.chdir("/")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
