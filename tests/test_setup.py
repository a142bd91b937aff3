"""scripts/setup.sh's choice of Python, run in a scratch checkout without building: a python3
that is already a virtual environment is used as it is; a system interpreter gets `.venv` in
the checkout (made anew when a previous one is unusable), and a second run reuses it."""
import os
import pathlib
import shutil
import subprocess
import sys
import venv

import pytest

SCRIPTS = pathlib.Path(__file__).resolve().parent.parent / "scripts"
# The interpreter this environment was made from: a system interpreter, not a venv.
BASE_PYTHON = pathlib.Path(sys.base_prefix) / "bin" / "python3"


def choose_python(checkout, bin_dir):
    """Runs the checkout's setup.sh --python-only with bin_dir's python3 first on PATH."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("VIRTUAL_ENV", "CONDA_PREFIX", "PYTHONPATH", "PYTHONHOME")}
    env["PATH"] = f"{bin_dir}:/usr/sbin:/usr/bin:/sbin:/bin"
    run = subprocess.run(["bash", str(checkout / "scripts" / "setup.sh"), "--python-only"],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout


def python_says(python, code):
    return subprocess.run([str(python), "-c", code], capture_output=True, text=True,
                          check=True, timeout=60).stdout.strip()


@pytest.fixture
def checkout(tmp_path):
    root = tmp_path / "checkout"
    shutil.copytree(SCRIPTS, root / "scripts")
    return root


def test_an_active_virtual_environment_is_used_as_it_is(tmp_path, checkout):
    env_dir = tmp_path / "env"
    venv.create(env_dir, with_pip=False)
    out = choose_python(checkout, env_dir / "bin")
    assert out == f"python: {env_dir / 'bin' / 'python3'} (the active environment)\n"
    assert not (checkout / ".venv").exists()


@pytest.mark.skipif(not BASE_PYTHON.exists() or python_says(
    BASE_PYTHON, "import importlib.util as u; print(u.find_spec('ensurepip') is not None)")
    != "True", reason="the system interpreter here cannot make virtual environments")
@pytest.mark.parametrize("previous", ["none", "without pip"])
def test_a_system_interpreter_gets_venv_in_the_checkout(tmp_path, checkout, previous):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(BASE_PYTHON)
    dot_venv = checkout / ".venv"
    if previous == "without pip":
        venv.create(dot_venv, with_pip=False)

    assert choose_python(checkout, bin_dir) == f"python: creating {dot_venv} ... done\n"
    python = dot_venv / "bin" / "python"
    facts = python_says(python, "import sys, pip; print(sys.prefix, sys.base_prefix)").split()
    assert facts == [str(dot_venv), python_says(BASE_PYTHON, "import sys; print(sys.prefix)")]

    (dot_venv / "marker").touch()
    assert choose_python(checkout, bin_dir) == f"python: {python}\n"
    assert (dot_venv / "marker").exists()
