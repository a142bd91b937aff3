"""The process's own exit handlers never run under korvex's native work still going on in
another thread: the crypto library's cleanup waits for a signature or a key load under way, and a
web request under way is cut, so the process ends with the status Python gives it."""

import concurrent.futures
import socket
import time

import pytest

from sim import certs as mk

from exit_scenarios import ENDINGS, STATUS, signing_at_exit
from helpers import native_build
from scenario_helpers import ROOT, scenario_process

KINDS = ("daemon", "ordinary")
# The calls held open across the exit: one in the middle of a PKCS#7 signature, a key load, and
# one in the middle of a PKCS#1 signature.
HELD = ("PKCS7_sign_add_signer", "PKCS12_parse", "EVP_DigestSignInit_ex")


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return mk.make(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def held_cleanup(tmp_path_factory):
    """The preloaded library tests/native/held_cleanup.cpp."""
    folder = tmp_path_factory.mktemp("held_cleanup")
    return native_build([ROOT / "tests/native/held_cleanup.cpp"], folder / "held_cleanup.so",
                        "-shared", "-fPIC", "-ldl")


def test_signatures_and_key_loads_under_way_end_before_the_crypto_library_cleans_up(
        certs, held_cleanup, tmp_path):
    """Threads sign in a loop, a call of the crypto library held open in each until the exit
    has begun (a daemon thread's stays inside its signature or key load while the interpreter
    finalizes and the C library's exit handlers run; an ordinary thread's is let go and it
    stops, as the interpreter waits for it); the script ends by sys.exit(3), by falling off
    its end, or by an unhandled exception, with the crypto library started by korvex or before
    it by the interpreter's own modules. Each run ends with Python's own status, never by a
    signal."""
    rows = [(call, ending, kind, "korvex") for call in HELD for ending in ENDINGS
            for kind in KINDS]
    rows += [(call, "exit", "daemon", "ssl") for call in HELD]

    def run(row):
        call, ending, kind, first = row
        status, err = signing_at_exit(tmp_path, certs, ending, kind, held_call=call,
                                      preload=held_cleanup, first=first)
        return row, (status, err.strip().splitlines()[-1:] if status != STATUS[ending] else [])

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        ended = dict(pool.map(run, rows))
    assert ended == {row: (STATUS[row[1]], []) for row in rows}


REQUESTING = """
import sys, threading, time
from korvex.core.httpclient import HttpClient

client = HttpClient(sys.argv[1], "")
threading.Thread(target=client.post, args=("/never", {"a": "1"}), daemon=True).start()
print("requesting", flush=True)
time.sleep(float(sys.argv[2]))
"""


def test_a_web_request_under_way_is_cut_by_the_exit(tmp_path):
    """A daemon thread waits inside a web request to a server that never answers when the
    script ends: the exit cuts the transfer at once instead of waiting for it (the exit waits
    five seconds at most for native work under way), and the process ends with status 0."""
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        url = "http://127.0.0.1:%d" % silent.getsockname()[1]
        child = scenario_process(REQUESTING, url, 0.3, cwd=tmp_path)
        try:
            silent.settimeout(10)
            conn, _ = silent.accept()  # the request has gone out
            with conn:
                began = time.monotonic()
                assert child.wait(10) == 0, child.stderr.read()
                assert time.monotonic() - began < 4
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
