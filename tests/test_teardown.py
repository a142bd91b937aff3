"""korvex at the interpreter's end: objects that live to the end print nothing of the binding
library's. Each scenario runs in a process of its own, which must finish within its limit."""

import subprocess

import pytest

from facade_helpers import workdir  # noqa: F401
from scenario_helpers import LIMIT, scenario_process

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
