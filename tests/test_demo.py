import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).resolve().parent.parent / "demo" / "demo.py"


def test_demo_runs_to_its_end():
    run = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    for line in ("    ok=True error=''", "subscribe TXFA7: (True, '')",
                 "    fill A0001 1 @ 21000 (execution E0001)", "logout"):
        assert line in run.stdout.splitlines(), run.stdout
    assert "tick TXFA7" in run.stdout, run.stdout
    assert run.stderr == ""
