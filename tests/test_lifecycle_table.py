"""The lifecycle machines of the clients and the facade, without a socket or an interpreter: the
native table test (tests/native/lifecycle_table.cpp) built against the checkout's core and run.
Every state is driven through every step, the refused ones included."""

import os
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def compiler():
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return name
    pytest.skip("no C++ compiler")


def test_every_step_from_every_state(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # a sanitizer run's
    program = tmp_path / "lifecycle_table"
    sources = [ROOT / "tests/native/lifecycle_table.cpp",
               *sorted((ROOT / "src/core/life").glob("*.cpp"))]
    built = subprocess.run(
        [compiler(), "-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror", "-I", str(ROOT / "src"),
         *map(str, sources), "-pthread", "-o", str(program)],
        capture_output=True, text=True, env=env, timeout=300)
    assert built.returncode == 0, built.stderr
    ran = subprocess.run([str(program)], capture_output=True, text=True, env=env, timeout=60)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert ran.stdout.strip().endswith("0 failures")
