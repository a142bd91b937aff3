"""Instructions per unit of work, counted by callgrind (valgrind): they move far less with the
machine's load than wall time does.

A bench runs one side of itself (korvex or its plain-Python reference) in a child process under
callgrind, twice: once for a small and once for a large number of units, with the same set-up.
What one unit costs is the difference of the two counts divided by the difference of the units,
so start-up, imports and log-in cancel out. Threads are counted apart: the main thread is the
caller's (an order call's), the sum is the whole process (a receive thread's ticks, a logger's
writer thread). Processes the child starts (a server) run outside valgrind and are not counted.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def available():
    return shutil.which("valgrind") is not None


def child_env():
    """The environment of a counted run: the korvex this process imported comes first on its
    path, so the child counts the same build wherever it runs (a bench may have changed folder)."""
    env = dict(os.environ)
    paths = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if os.path.isabs(p)]
    korvex = sys.modules.get("korvex")
    if korvex is not None and getattr(korvex, "__file__", None):
        paths.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(korvex.__file__))))
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def thread_counts(argv, env=None):
    """{thread number: instructions} of `python argv` run under callgrind (in `env`, else
    child_env()); thread 1 is the main thread."""
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--separate-threads=yes",
             "--callgrind-out-file=" + os.path.join(out, "cg.%p"), sys.executable, *argv],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env or child_env())
        if run.returncode != 0:
            raise RuntimeError(f"callgrind run {argv} failed:\n{run.stderr[-2000:]}")
        counts = {}
        for name in os.listdir(out):
            thread = int(name.rsplit("-", 1)[1]) if "-" in name else 1
            with open(os.path.join(out, name)) as f:
                for line in f:
                    if line.startswith(("summary:", "totals:")):
                        counts[thread] = int(line.split()[1])
                        break
        return counts


def per_unit(argv, small, large, env=None):
    """(main thread, whole process) instructions per unit of `python argv N`, from runs of
    N = small and N = large units (in `env`, as thread_counts)."""
    a = thread_counts([*argv, str(small)], env)
    b = thread_counts([*argv, str(large)], env)
    units = large - small
    return (b.get(1, 0) - a.get(1, 0)) / units, (sum(b.values()) - sum(a.values())) / units


def print_counts(unit, korvex, plain, caller=False):
    """One line: callgrind instructions per `unit` of korvex and plain Python, and their ratio.
    korvex and plain are per_unit() results; with `caller`, the main thread's counts are
    compared (the call itself) and korvex's whole process is shown beside them."""
    k, p = (korvex[0], plain[0]) if caller else (korvex[1], plain[1])
    extra = f" (whole process {korvex[1]:,.0f})" if caller else ""
    where = "caller's thread, " if caller else ""
    print(f"callgrind instructions per {unit} ({where}load average {os.getloadavg()[0]:.2f}): "
          f"korvex {k:,.0f}{extra}, plain Python {p:,.0f}, ratio {p / k:.2f}")


def compare(script, unit, small, large, caller=False):
    """Counts korvex and plain Python, each running `script --counted-run SIDE N` under callgrind
    (see counted_main), and prints the line of print_counts; says so when valgrind is missing."""
    if not available():
        print("valgrind is not installed: no instruction counts")
        return
    print_counts(unit, *(per_unit([script, "--counted-run", side], small, large)
                         for side in ("korvex", "plain")), caller=caller)


def counted_run(argv, sides):
    """The child's side: when `argv` is ["--counted-run", side, units], runs sides[side](units)
    in a fresh temporary folder and returns True; otherwise returns False."""
    if argv[:1] != ["--counted-run"]:
        return False
    side, units = argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        sides[side](int(units))
        os.chdir("/")
    return True


def count_flag(argv):
    """(argv without "--count", whether it held it)."""
    return [a for a in argv if a != "--count"], "--count" in argv
