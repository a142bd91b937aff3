"""Ctrl-C during a second start(): the start closes the client's previous session first, whose
broker never reads nor closes its side, so the close waits for its drain (a second of quiet at
least). A Ctrl-C 150 ms into that start must reach the caller within the wait's slice, not once
the drain has ended. Each run starts a client anew, lets it connect, then starts it again and
sends SIGINT 150 ms in; the time from the signal to the KeyboardInterrupt is measured.

Usage: python bench/ctrl_c_second_start.py [runs]   (default 20; prints each latency and their
distribution; exits 1 when a start was not interrupted)
"""

import os
import pathlib
import signal
import statistics
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from helpers import client_settings  # noqa: E402
from korvex.quote.pelquin import Pelquin  # noqa: E402
from sim.tcp import TcpPeer  # noqa: E402

INTO_THE_START = 0.15  # seconds from the second start's call to the signal


def one_run():
    """Seconds from SIGINT to the KeyboardInterrupt of the second start, or None when the start
    returned without it."""
    with TcpPeer(reading=False) as peer:
        client = Pelquin()
        connected = threading.Event()
        client.on_connected = connected.set
        client._usersettings = client_settings("pelquin", peer.port, [])
        try:
            client.start()
            peer.wait_connection()
            if not connected.wait(5):
                raise RuntimeError("the client never connected")
            sent = []

            def interrupt():
                sent.append(time.monotonic())
                os.kill(os.getpid(), signal.SIGINT)

            timer = threading.Timer(INTO_THE_START, interrupt)
            timer.start()
            try:
                client.start()
                return None
            except KeyboardInterrupt:
                return time.monotonic() - sent[0]
            finally:
                timer.join()
        finally:
            client.close()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    signal.signal(signal.SIGINT, signal.default_int_handler)
    latencies = []
    with tempfile.TemporaryDirectory() as workdir:
        os.chdir(workdir)
        for _ in range(runs):
            latencies.append(one_run())
    missed = latencies.count(None)
    ms = sorted(1000 * s for s in latencies if s is not None)
    print("latencies (ms):", " ".join(f"{m:.1f}" for m in ms))
    if ms:
        print(f"{sys.version.split()[0]}: {len(ms)} of {runs} interrupted; min {ms[0]:.1f} ms, "
              f"median {statistics.median(ms):.1f} ms, max {ms[-1]:.1f} ms")
    if missed:
        print(f"{missed} starts returned without the interrupt")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
