"""What idle connections cost: wakeups a second and CPU per connection.

A facade logs in to the whole simulated broker (run in a child process, no ticks, heartbeats
answered) and its five TCP clients connect; then nothing arrives. Over a window of SECONDS the
process's wakeups (the voluntary and involuntary context switches of all its threads, from
/proc/self/task/*/status) and its CPU time are counted, once before login and once logged in;
the difference, divided by the five connections, is what one idle connection costs.

    PYTHONPATH=build/<name>/pkg python3 bench/bench_idle.py [--seconds SECONDS]
"""

import argparse
import glob
import multiprocessing
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

TCP_CLIENTS = ("pelquin", "orvane", "tessaly", "kelmark", "brostel")
WAIT = 10.0


def _serve(url_out, stop):
    """Child process: the whole broker without ticks until `stop` is set."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as broker:
        url_out.send((broker.url, broker.userid, broker.password))
        stop.wait()


def switches():
    """Context switches of every thread of this process so far."""
    total = 0
    for path in glob.glob("/proc/self/task/*/status"):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return total


def window(seconds):
    """(wakeups a second, CPU milliseconds a second) of this process over `seconds`."""
    s0, c0 = switches(), time.process_time()
    time.sleep(seconds)
    s1, c1 = switches(), time.process_time()
    return (s1 - s0) / seconds, (c1 - c0) * 1000 / seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    ctx = multiprocessing.get_context("spawn")
    url_in, url_out = ctx.Pipe(duplex=False)
    stop = ctx.Event()
    server = ctx.Process(target=_serve, args=(url_out, stop), daemon=True)
    server.start()
    if not url_in.poll(WAIT):
        raise RuntimeError("the simulated broker did not start")
    url, userid, password = url_in.recv()

    from korvex.korvex import Korvex

    os.chdir(tempfile.mkdtemp(prefix="bench-idle-"))  # the clients' logs go there
    k = Korvex()
    up = {name: threading.Event() for name in TCP_CLIENTS}
    for name in TCP_CLIENTS:
        getattr(k, name).on_connected = up[name].set
    try:
        before = window(args.seconds)
        result = k.login(url, userid, password, "", "")
        if not result.ok:
            raise RuntimeError(f"login failed: {result.error}")
        for name, event in up.items():
            if not event.wait(WAIT):
                raise RuntimeError(f"{name} did not connect")
        time.sleep(1.0)  # the log-ins' replies and log lines settle
        logged_in = window(args.seconds)
    finally:
        k.logout()
        stop.set()
        server.join(WAIT)

    n = len(TCP_CLIENTS)
    print(f"idle over {args.seconds:g} s, {n} TCP connections; load average "
          f"{os.getloadavg()[0]:.2f}")
    print(f"{'':16} {'wakeups/s':>10} {'CPU ms/s':>10}")
    print(f"{'before login':16} {before[0]:10.2f} {before[1]:10.3f}")
    print(f"{'logged in':16} {logged_in[0]:10.2f} {logged_in[1]:10.3f}")
    print(f"{'per connection':16} {(logged_in[0] - before[0]) / n:10.2f} "
          f"{(logged_in[1] - before[1]) / n:10.3f}")


if __name__ == "__main__":
    main()
