import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).resolve().parent.parent / "demo" / "demo.py"


def test_demo_runs_to_its_end():
    run = subprocess.run([sys.executable, str(DEMO), "--no-pause"], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    for line in ("    ok=True error=''", "subscribe TXFA7: (True, '')",
                 "    fill A0001 1 @ 21000 (execution E0001)", "logout"):
        assert line in lines, run.stdout
    # every round of ticks arrives before the unsubscription
    ticks = [line for line in lines[:lines.index("unsubscribe TXFA7: (True, '')")]
             if line.startswith("    tick TXFA7 ")]
    assert len(ticks) == 9, run.stdout
    assert run.stderr == ""
