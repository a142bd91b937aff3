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
# out); the signer loads with the process's first signature, which the modules' teardown leaves no
# import for.
ENDINGS = {"logout": "NoneType", "close": "NoneType", "start": "AttributeError",
           "order": "DOrderResponse", "query": "DTickDataTradeResponse", "subscription": "tuple",
           "signature": "SignResult"}
AT_TEARDOWN = dict(ENDINGS, signature="ImportError")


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
    gave it, printing no abort, crash or leak report."""
    from sim.whole import WholeBroker

    with WholeBroker(tick_rate=0) as whole:
        def run(where):
            return where, ended(AT_THE_END, whole.url, whole.userid, whole.password, where,
                                tmp_path / "missing.p12", cwd=workdir)

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = dict(pool.map(run, ["__del__", "atexit"]))
    for where, (status, out, err) in runs.items():
        assert status == 3, (where, out, err)
        assert not [w for w in CRASH_WORDS + ("nanobind",) if w in err], (where, err)
        calls = dict(line.split(" ", 1) for line in out.splitlines()
                     if line.split(" ")[0] in ENDINGS)
        assert calls == (AT_TEARDOWN if where == "__del__" else ENDINGS), (where, out)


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
