"""An application whose threads sign in a loop (as an order or a login signs, and with a key
read from its file each time), ended while they do: by sys.exit(), by falling off the end of the script, or by an unhandled exception. The
process must end with the status Python gives it, never by a signal.

Shared by tests/test_exit_under_native_work.py, which holds a signature open across the exit
with a preloaded library (tests/native/held_cleanup.cpp), and bench/signing_at_exit.py, which
runs it as it comes many times."""

import subprocess
import sys

from scenario_helpers import child_env

ENDINGS = ("exit", "end", "raise")
# What Python's own exit gives each ending.
STATUS = {"exit": 3, "end": 0, "raise": 1}

SIGNING = """
import ctypes, sys, threading, time
ending, kind, threads, p12, password, held, first = sys.argv[1:8]
held = held == "held"
if first == "ssl":  # the interpreter's own module starts the crypto library before korvex
    import hashlib, ssl
from korvex.core.sign import Sign
from korvex.sigmora.sigmoracore import SigmoraCore
stop = threading.Event()
signed = []


def sign_in_a_loop():
    signer = Sign()
    while not stop.is_set():  # with the kept key, and with the file read again
        r = signer.sign("A123456789", "A123456789 TXF B 1 ", p12, password)
        assert r.isok, r.errormsg
        assert SigmoraCore.sign_pkcs7(p12, password, "SHA256", "A123456789 TXF B 1 ")
        assert SigmoraCore.sign_pkcs1(p12, password, "SHA256", "A123456789 TXF B 1 ")
        signed.append(1)


workers = [threading.Thread(target=sign_in_a_loop, daemon=kind == "daemon")
           for _ in range(int(threads))]
for w in workers:
    w.start()
deadline = time.monotonic() + 10
if held:  # the preloaded held_cleanup holds a call of each signer
    shim = ctypes.CDLL(None)
    while shim.held_calls() < len(workers) and time.monotonic() < deadline:
        time.sleep(0.001)
    assert shim.held_calls() == len(workers), "no call was held"
else:
    while len(signed) < 20 and time.monotonic() < deadline:
        time.sleep(0.001)
if kind == "ordinary":  # the interpreter waits for them: they stop
    stop.set()
    if held:
        shim.release_held()
print("ending", flush=True)
if ending == "exit":
    sys.exit(3)
if ending == "raise":
    raise RuntimeError("the application's own failure")
"""


def signing_at_exit(workdir, certs, ending, kind, threads=2, held_call=None, preload=None,
                    first="korvex", limit=30):
    """Runs SIGNING with `threads` threads of `kind` ("daemon" or "ordinary") signing with
    `certs` (sim.certs.make's) until the script ends as `ending` says; with `held_call`, the
    preloaded held_cleanup holds that call of the crypto library in each of them; with `first`
    "ssl", the interpreter's ssl module starts the crypto library before korvex does.
    (returncode, what the process wrote to stderr); a process still alive after `limit` seconds
    is killed (returncode None)."""
    env = child_env(preload)
    if held_call:
        env["HELD_CALL"] = held_call
    run = subprocess.Popen(
        [sys.executable, "-c", SIGNING, ending, kind,
         str(threads), str(certs.rsa.p12), certs.password, "held" if held_call else "free", first],
        cwd=workdir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        _, err = run.communicate(timeout=limit)
        return run.returncode, err
    except subprocess.TimeoutExpired:
        run.kill()
        _, err = run.communicate()
        return None, err
