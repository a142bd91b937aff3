"""What the quote client benchmarks share: a client with settings for a simulated server, run in
a fresh folder; a counting callback; the log-in; and the timing of one pushed blob."""

import os
import tempfile
import threading
import time
from types import SimpleNamespace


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
    server.wait_for(lambda: server.connects)


def timed_send(server, blob, done, timeout=120):
    """Seconds from the start of writing `blob` on a writer thread until `done` is set, and
    whether it was."""
    begin = time.perf_counter()
    threading.Thread(target=server.send, args=(blob,), daemon=True).start()
    ok = done.wait(timeout)
    return time.perf_counter() - begin, ok


def plain_elapsed(server, receiver_class, callbacks, blob, total):
    """Seconds a plain-Python receiver (plain_quote.py) connected to the started `server`
    takes from the start of writing `blob` until `total` records reached its callbacks
    (attribute names `callbacks`); the server is stopped afterwards."""
    receiver = receiver_class(server.port)
    live = getattr(server, "live", None) or (lambda: server.connections)
    server.wait_for(live)
    on_record, done, count = counter(total)
    for name in callbacks:
        setattr(receiver, name, on_record)
    elapsed, ok = timed_send(server, blob, done)
    receiver.close()
    server.stop()
    assert ok, "plain receiver: only %d of %d records arrived" % (count(), total)
    return elapsed


def print_ratio(label, ticks, korvex_seconds, plain_seconds):
    """korvex beside the plain-Python receiver: rates and their ratio."""
    print("%s: korvex %.0f/s, plain Python %.0f/s, ratio %.2f (load average %s)"
          % (label, ticks / korvex_seconds, ticks / plain_seconds, plain_seconds / korvex_seconds,
             os.getloadavg()))
