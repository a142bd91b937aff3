"""Linkwell throughput and idle cost.

1. Frames per second delivered to a Python `on_message` over loopback, small and 1 KiB
   frames, beside a minimal pure-Python receiver (socket, cut, callback) on the same stream;
   the ratio is Linkwell's rate over the pure-Python one.
2. CPU time of an idle connected session over 10 s.

Run with the package on PYTHONPATH: python3 bench/bench_linkwell.py [--idle SECONDS]
"""
import argparse
import multiprocessing
import os
import resource
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from korvex.core.linkwell import Linkwell  # noqa: E402
from sim.tcp import TcpPeer, frame  # noqa: E402


def _serve(ready, payload):
    """Child process: accept one connection, write `payload`, wait for the client to close."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    ready.put(listener.getsockname()[1])
    conn, _ = listener.accept()
    conn.sendall(payload)
    while conn.recv(65536):
        pass


def _server(payload):
    ready = multiprocessing.Queue()
    proc = multiprocessing.Process(target=_serve, args=(ready, payload), daemon=True)
    proc.start()
    return proc, ready.get(timeout=10)


def linkwell_rate(payload, n):
    proc, port = _server(payload)
    done = threading.Event()
    count = 0

    def on_message(_frame):
        nonlocal count
        count += 1
        if count == n:
            done.set()

    lw = Linkwell("127.0.0.1", port, None, {b"0"}, on_message=on_message)
    start = time.perf_counter()
    lw.connect()
    if not done.wait(120):
        raise RuntimeError("only %d of %d frames arrived" % (count, n))
    elapsed = time.perf_counter() - start
    lw.close()
    proc.join(10)
    return n / elapsed


def python_rate(payload, n):
    """The least a pure-Python receiver does: read, cut by the length field, call back."""
    proc, port = _server(payload)
    count = 0

    def on_message(_frame):
        nonlocal count
        count += 1

    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    buf = bytearray()
    while count < n:
        data = s.recv(65536)
        if not data:
            raise RuntimeError("server closed early")
        buf += data
        at = 0
        while len(buf) - at >= 51:
            size = 51 + buf[at + 48] * 256 + buf[at + 49]
            if len(buf) - at < size:
                break
            if buf[at] == 0x30:
                on_message(bytes(buf[at:at + size]))
            at += size
        del buf[:at]
    elapsed = time.perf_counter() - start
    s.close()
    proc.join(10)
    return n / elapsed


def throughput():
    for label, body, n in (("small (71 B)", b"x" * 20, 300_000), ("1 KiB", b"x" * (1024 - 51), 100_000)):
        payload = frame(b"0", body) * n
        native = max(linkwell_rate(payload, n) for _ in range(3))
        plain = max(python_rate(payload, n) for _ in range(3))
        print("%-13s Linkwell %10.0f frames/s   pure Python %10.0f frames/s   ratio %.2f"
              % (label, native, plain, native / plain))


def idle_cpu(seconds):
    with TcpPeer() as peer:
        connected = threading.Event()
        lw = Linkwell("127.0.0.1", peer.port, on_connected=lambda _: connected.set())
        lw.connect()
        connected.wait(10)
        time.sleep(0.5)
        before = resource.getrusage(resource.RUSAGE_SELF)
        time.sleep(seconds)
        after = resource.getrusage(resource.RUSAGE_SELF)
        lw.close()
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    print("idle connected session: %.4f s CPU over %g s (%.3f%%)" % (cpu, seconds, 100 * cpu / seconds))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()
    throughput()
    idle_cpu(args.idle)
