"""Many threads reaching a wait of the package for the first time at once (the first web requests
of a process, each made with the interpreter lock released and Ctrl-C watched for). Each round
runs in a process of its own, as a wait is first only once per process, with the interpreter
switching threads as often as it can; every process must finish: one that stops for good fails
the test at the time limit instead of hanging the suite."""

import subprocess
import sys
import textwrap
import time

from sim.http import HttpServer, Reply

THREADS = 16
RUNS = 6         # processes, run side by side
LIMIT = 60.0     # seconds for all of them; a healthy run takes well under one

FIRST_REQUESTS = textwrap.dedent("""
    import sys
    import threading

    from korvex.core.httpclient import HttpClient

    url, threads = sys.argv[1], int(sys.argv[2])
    ready, answers = threading.Barrier(threads), []


    def request():
        client = HttpClient(url, "")
        ready.wait(30)
        answers.append(client.post("/ping", {"n": "1"}).ok)


    running = [threading.Thread(target=request) for _ in range(threads)]
    sys.setswitchinterval(1e-6)
    for t in running:
        t.start()
    for t in running:
        t.join()
    sys.setswitchinterval(0.005)
    print(answers.count(True), flush=True)
""")


def test_threads_making_their_first_web_requests_together_all_get_answers():
    with HttpServer() as server:
        server.route("/ping", Reply.json({"ok": True}))
        runs = [subprocess.Popen([sys.executable, "-c", FIRST_REQUESTS, server.url, str(THREADS)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for _ in range(RUNS)]
        outcomes, deadline = [], time.monotonic() + LIMIT
        try:
            for run in runs:
                try:
                    out, err = run.communicate(timeout=max(deadline - time.monotonic(), 0.1))
                    outcomes.append((run.returncode, out, err))
                except subprocess.TimeoutExpired:
                    outcomes.append("froze")
        finally:
            for run in runs:
                if run.poll() is None:
                    run.kill()
                    run.wait()
    assert outcomes == [(0, f"{THREADS}\n", "")] * RUNS
