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
