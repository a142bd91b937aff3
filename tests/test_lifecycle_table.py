"""The lifecycle machines of the clients, the facade, a connection's log-in and a session's
connection, without a socket or an interpreter: the native table test
(tests/native/lifecycle_table.cpp) built against the checkout's core, with the check of steps out
of order that Debug and sanitizer builds have (KORVEX_LIFE_CHECKS), and run. Every state is driven
through every step, the refused ones included, and a step out of order where its caller expects it
to go stops the process with a message naming the machine, the state and the step."""

import os
import pathlib
import subprocess

from helpers import native_build

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_every_step_from_every_state(tmp_path):
    sources = [ROOT / "tests/native/lifecycle_table.cpp",
               *sorted((ROOT / "src/core/life").glob("*.cpp")),
               *sorted((ROOT / "src/core/sync").glob("*.cpp"))]
    program = native_build(sources, tmp_path / "lifecycle_table", "-I", str(ROOT / "src"),
                           "-DKORVEX_LIFE_CHECKS")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # a sanitizer run's
    ran = subprocess.run([str(program)], capture_output=True, text=True, env=env, timeout=60)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert ran.stdout.strip().endswith("0 failures")
