"""Scenarios that would hang the process when they go wrong run in a process of their own,
which must finish within its limit."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import korvex

ROOT = pathlib.Path(__file__).resolve().parent.parent
LIMIT = 30.0  # seconds a scenario's process may take; a sound one takes a few


def child_env(preload=None):
    """The environment of a new interpreter that imports korvex as this one does, and the
    simulated broker and test helpers (with the library `preload` preloaded, after a sanitizer
    run's)."""
    env = dict(os.environ)
    if preload:
        env["LD_PRELOAD"] = " ".join(filter(None, (env.get("LD_PRELOAD"), str(preload))))
    # The korvex this interpreter imported, wherever the child runs.
    package = pathlib.Path(korvex.__file__).resolve().parent.parent
    env["PYTHONPATH"] = os.pathsep.join(map(str, (package, ROOT, ROOT / "tests")))
    return env


def scenario_process(script, *args, cwd, preload=None):
    """`script` started in a new interpreter of child_env(preload); its standard output and
    error are pipes of text."""
    env = child_env(preload)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                            cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def run_scenario(script, *args, cwd, limit=LIMIT, preload=None):
    """Runs `script` in a scenario_process. The script prints lines "<key> <value>": what it
    printed, as a dict. Fails when it does not finish within `limit` or exits with an error."""
    run = scenario_process(script, *args, cwd=cwd, preload=preload)
    try:
        out, err = run.communicate(timeout=limit)
        finished = True
    except subprocess.TimeoutExpired:
        run.kill()
        out, err = run.communicate()
        finished = False
    if not finished:
        pytest.fail(f"the scenario did not finish in {limit} s:\n{out}\n{err}")
    assert run.returncode == 0, out + err
    return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)


# What a scenario's process checks before it exits: no thread of the package is left.
LEFT_BEHIND = """
def threads_left():
    import threading, time
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        left = [t.name for t in threading.enumerate()
                if not t.daemon and t is not threading.main_thread()]
        if not left:
            return []
        time.sleep(0.01)
    return left
"""


# SIGINT (or another signal, `signum`) sent to the scenario's own process at random intervals
# until `stop` (a time.monotonic() value); its handler raises KeyboardInterrupt (SystemExit for
# another signal, as a service's SIGTERM handler does) only while a call made through `armed(call)`
# runs (the scenario's own code around those calls is not interrupted). Whether a call is armed is
# read from the stack, never from a flag that code run at the call's end would clear: a signal
# handled between the call's last step and that code would leave the flag set for good.
SIGINT_STORM = """
import os as _os, random as _random, signal as _signal, threading as _threading, time as _time

def armed(call):
    return call()

def _interrupt(signum, frame):
    while frame is not None:
        if frame.f_code is armed.__code__:
            if signum == _signal.SIGINT:
                raise KeyboardInterrupt
            raise SystemExit(128 + signum)
        frame = frame.f_back

def sigint_storm(stop, shortest, longest, signum=_signal.SIGINT):
    _signal.signal(signum, _interrupt)

    def storm():
        while _time.monotonic() < stop:
            _time.sleep(_random.uniform(shortest, longest))
            _os.kill(_os.getpid(), signum)

    sender = _threading.Thread(target=storm, daemon=True)
    sender.start()
    return sender
"""
