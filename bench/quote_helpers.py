"""What the quote client benchmarks share: a simulated server in a child process, a client with
settings for it, run in a fresh folder; a counting callback; the log-in; and the timing of one
pushed blob."""

import functools
import importlib
import os
import statistics
import tempfile
import threading
import time
from types import SimpleNamespace

from server_process import ServerProcess


def _serve(module, name, port_out, _stamps, commands):
    """The child's side of ServedQuote: starts the server and answers commands until None."""
    server = getattr(importlib.import_module(module), name)().start()
    port_out.send(server.port)
    blob = b""
    for command in iter(commands.recv, None):
        if command == "go":
            server.send(blob)
            continue
        if command[0] == "connected":
            server.wait_for(lambda: server.connects)
        elif command[0] == "live":
            server.wait_for(getattr(server, "live", None) or (lambda: server.connections))
        elif command[0] == "load":
            blob = command[1]
        commands.send(True)
    server.stop()


class ServedQuote:
    """The simulated quote server `name` of the module `module`, run in a child process so that
    its writer does not share the interpreter lock with the receiver under test."""

    def __init__(self, module, name):
        self.process = ServerProcess(functools.partial(_serve, module, name))
        self.port = self.process.port

    def wait_connected(self):
        self.process.ask(("connected",))

    def wait_live(self):
        self.process.ask(("live",))

    def stop(self):
        self.process.stop()


def client_for(client_class, key, server, **extra):
    """A new client of `client_class` whose settings (keys "auth_<key>", "<key>_...") point at
    `server`, working in a fresh temporary folder."""
    os.chdir(tempfile.mkdtemp())
    client = client_class()
    client._usersettings = SimpleNamespace(
        userid="BENCH", **{
            "auth_" + key: True,
            key + "_default_serverip": "127.0.0.1",
            key + "_default_serverport": server.port,
            key + "_server_list": {},
        }, intervalSeconds=30, **extra)
    return client


def counter(total):
    """A callback that counts its calls, the Event it sets at the `total`-th, and a reader of
    the count."""
    done = threading.Event()
    count = 0

    def on_record(record):
        nonlocal count
        count += 1
        if count == total:
            done.set()

    return on_record, done, lambda: count


def log_in(client, server):
    """Starts the client; returns once it is logged in and the server holds the connection."""
    connected = threading.Event()
    client.on_connected = connected.set
    client.start()
    assert connected.wait(5), "not connected"
    server.wait_connected()


def timed_send(server, blob, done, timeout=120):
    """Seconds from the start of writing `blob` (by the server's process) until `done` is set,
    and whether it was."""
    server.process.ask(("load", blob), timeout=60)
    begin = time.perf_counter()
    server.process.commands.send("go")
    ok = done.wait(timeout)
    return time.perf_counter() - begin, ok


def plain_elapsed(server, receiver_class, callbacks, blob, total):
    """Seconds a plain-Python receiver (plain_quote.py) connected to `server` (a ServedQuote)
    takes from the start of writing `blob` until `total` records reached its callbacks
    (attribute names `callbacks`); the server is stopped afterwards."""
    receiver = receiver_class(server.port)
    server.wait_live()
    on_record, done, count = counter(total)
    for name in callbacks:
        setattr(receiver, name, on_record)
    elapsed, ok = timed_send(server, blob, done)
    receiver.close()
    server.stop()
    assert ok, "plain receiver: only %d of %d records arrived" % (count(), total)
    return elapsed


ROUNDS = 5
COUNTED_FRAMES = (10_000, 30_000)  # frames of the small and the large run under callgrind


def median_times(korvex_run, plain_run, rounds=ROUNDS):
    """Median seconds of `rounds` runs of each, korvex and plain Python taking turns, so that a
    slow spell of the machine weighs on both alike."""
    korvex, plain = [], []
    for _ in range(rounds):
        korvex.append(korvex_run())
        plain.append(plain_run())
    return statistics.median(korvex), statistics.median(plain)


def print_ratio(label, ticks, korvex_seconds, plain_seconds):
    """korvex beside the plain-Python receiver: rates and their ratio (medians of the rounds)."""
    print("%s: korvex %.0f/s, plain Python %.0f/s, ratio %.2f (load average %s)"
          % (label, ticks / korvex_seconds, ticks / plain_seconds, plain_seconds / korvex_seconds,
             os.getloadavg()))
