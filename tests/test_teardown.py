"""korvex at the interpreter's end: calls from an application's `__del__` run at teardown or from
an `atexit` callback end with a result or a refusal, and the process with the status the
application asked for; objects that live to the end print nothing of the binding library's. Each
scenario runs in a process of its own, which must finish within its limit."""

import concurrent.futures
import subprocess

import pytest

from ctrl_c_scenarios import CRASH_WORDS
from facade_helpers import workdir  # noqa: F401
from scenario_helpers import LIMIT, scenario_process

# Every call an application may make at its end, after it logged out itself: each writes how it
# ended ("<call> <result type or exception type>") through the `os.write` it kept, since the
# module's globals are gone by the time the interpreter collects the object at teardown.
AT_THE_END = """
import atexit, os, sys
from korvex.core.sign import Sign
from korvex.korvex import Korvex
from korvex.sigmora.sigmoracore import SigmoraCore
from korvex.trade.mondrel import DOrderObject

url, userid, password, where, certificate = sys.argv[1:6]
ORDER = DOrderObject(actno="1234567", productid="TXFA7", bs="B", ordertype="L", price=21000,
                     orderqty=1, ordercondition="R", opencloseflag="0")
CALLS = (
    ("logout", lambda k: k.logout()),
    ("close", lambda k: k.pelquin.close()),
    ("start", lambda k: k.pelquin.start()),
    ("order", lambda k: k.kelmark.order(ORDER)),
    ("query", lambda k: k.pelquin.query_tick_data_trade("TXFA7")),
    ("subscription", lambda k: k.pelquin.subscribe_trade_bid_offer("TXFA7")),
    ("signature", lambda k: Sign().sign(userid, "text", certificate, "password")),
    ("pkcs1", lambda k: SigmoraCore.sign_pkcs1(certificate, "password", "SHA256", "text")),
)

def each_call(k, calls=CALLS, write=os.write):
    for name, call in calls:
        try:
            ended = type(call(k)).__name__
        except BaseException as e:
            ended = type(e).__name__
        write(1, f"{name} {ended}\\n".encode())

class App:
    def __init__(self):
        self.k = Korvex()
        assert self.k.login(url, userid, password, "", "").ok

    def __del__(self, each_call=each_call):
        if where == "__del__":
            each_call(self.k)

app = App()
app.k.logout()
if where == "atexit":
    atexit.register(each_call, app.k)
sys.exit(3)
"""

# How each call ends there. The start is refused for want of settings (the application logged
# out); the signature fails for want of its certificate file, and at teardown, where the signer
# that loads with the process's first signature can no longer be imported, with that refusal.
ENDINGS = {"logout": "NoneType", "close": "NoneType", "start": "AttributeError",
           "order": "DOrderResponse", "query": "DTickDataTradeResponse", "subscription": "tuple",
           "signature": "SignResult", "pkcs1": "str"}

# A process whose first facade, login and signature come from a `__del__` run at teardown, or
# whose first session ended before ("again"), or that signs with the crypto module alone, the
# facade never imported ("signer"): each call writes "<call> <how it ended>".
FIRST_AT_THE_END = """
import os, sys

url, userid, password, where, certificate = sys.argv[1:6]
if where == "signer":
    from korvex.sigmora.sigmoracore import SigmoraCore
    CALLS = (("pkcs1", lambda: SigmoraCore.sign_pkcs1(certificate, "pw", "SHA256", "text")),)
else:
    from korvex.core.sign import Sign
    from korvex.korvex import Korvex
    made = []
    CALLS = (("Korvex", lambda: made.append(Korvex()) or made[0]),
             ("login", lambda: made[0].login(url, userid, password, "", "")),
             ("signature", lambda: Sign().sign(userid, "text", certificate, "pw")))

def ending(call):
    try:
        got = call()
    except BaseException as e:
        return f"raised {type(e).__name__}: {e}"
    if hasattr(got, "isok"):
        return f"{got.isok} {got.errormsg}"
    if hasattr(got, "ok"):
        return f"{got.ok} {got.error}"
    return repr(got) if isinstance(got, str) else type(got).__name__

class App:
    def __del__(self, ending=ending, write=os.write, calls=CALLS):
        for name, call in calls:
            write(1, f"{name} {ending(call)}\\n".encode())

app = App()
if where == "again":
    k = Korvex()
    assert k.login(url, userid, password, "", "").ok
    k.logout()
    Sign().sign(userid, "text", certificate, "pw")
"""
REFUSED_AT_EXIT = "refused while the interpreter finalizes"
FIRST_ENDINGS = {
    "first": {"Korvex": "Korvex",
              "login": "False Korvex.login " + REFUSED_AT_EXIT + ": it needs the module ",
              "signature": "False Sign.sign " + REFUSED_AT_EXIT + ": it needs the module "},
    # From 3.12 the interpreter refuses the thread itself: "can't create new thread at
    # interpreter shutdown".
    "again": {"Korvex": "Korvex",
              "login": lambda got: (got.startswith("False ") and
                                    (".start " + REFUSED_AT_EXIT in got or "new thread" in got)),
              "signature": "False [Errno 2] No such file or directory"},
    # The crypto module's own state is kept for the process: the failure's empty result.
    "signer": {"pkcs1": "''"},
}


def ended(script, *args, cwd):
    """(exit status, what the script printed, its standard error) of `script` in a process of
    its own; fails when it does not end within its limit."""
    child = scenario_process(script, *args, cwd=cwd)
    try:
        out, err = child.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"the process did not end in {LIMIT} s:\n{out}\n{err}")
    return child.returncode, out, err


def test_calls_at_the_interpreters_end_end_with_the_status_the_application_asked_for(
        workdir, tmp_path):  # noqa: F811
    """Each call, from an application object's `__del__` that the interpreter runs at teardown
    and from an `atexit` callback, after the application logged out: every one ends as it does
    before the end (a result, or the refusal of a call after logout), the modules it needs kept
    from their first import, and the process exits with the status sys.exit()
    gave it, printing no abort, crash or leak report. A process's first facade, login and
    signature made at teardown: the facade is made, and what needs a module never imported
    before, or a thread started, is refused in a text that names the call, as its failure; a
    failed PKCS#1 signature of the crypto module alone gives its empty result."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        def run(where):
            script = FIRST_AT_THE_END if where in FIRST_ENDINGS else AT_THE_END
            return where, ended(script, whole.url, whole.userid, whole.password, where,
                                tmp_path / "missing.p12", cwd=workdir)

        with concurrent.futures.ThreadPoolExecutor(5) as pool:
            runs = dict(pool.map(run, ["__del__", "atexit", *FIRST_ENDINGS]))
    for where, (status, out, err) in runs.items():
        assert status == (0 if where in FIRST_ENDINGS else 3), (where, out, err)
        assert not [w for w in CRASH_WORDS + ("nanobind",) if w in err], (where, err)
        if where in FIRST_ENDINGS:
            assert "ImportError" not in out + err, (where, out, err)
            calls = dict(line.split(" ", 1) for line in out.splitlines()
                         if line.split(" ")[0] in FIRST_ENDINGS[where])
            assert set(calls) == set(FIRST_ENDINGS[where]), (where, out)
            for call, want in FIRST_ENDINGS[where].items():
                got = calls[call]
                assert want(got) if callable(want) else got.startswith(want), (where, call, got)
        else:
            calls = dict(line.split(" ", 1) for line in out.splitlines()
                         if line.split(" ")[0] in ENDINGS)
            assert calls == ENDINGS, (where, out)


# An object of one module held by a daemon thread while the interpreter finalizes, the facade's
# module never imported.
HELD_AT_EXIT = """
import sys, threading, time

if sys.argv[1] == "sign":
    from korvex.core.sign import Sign
    held = Sign()
else:
    from korvex.core.logger import BackgroundLogger
    held = BackgroundLogger(sys.argv[2])
holding = threading.Event()

def hold(held):
    holding.set()
    while True:
        time.sleep(1)

threading.Thread(target=hold, args=(held,), daemon=True).start()
holding.wait(10)
del held
"""


@pytest.mark.parametrize("module", ["sign", "logger"])
def test_an_object_alive_at_exit_prints_nothing_of_the_binding_library(workdir, tmp_path,  # noqa: F811,E501
                                                                        module):
    """An object of korvex.core.sign or korvex.core.logger alone that a daemon thread still
    holds when the interpreter finalizes lives on by design: the process ends with status 0 and
    prints no leak report."""
    status, out, err = ended(HELD_AT_EXIT, module, tmp_path / "logs", cwd=workdir)
    assert (status, err) == (0, ""), out + err
