"""A process that an application starts from a korvex callback (a command through `subprocess`, a
`multiprocessing` worker or pool, an `os.fork` child) is an ordinary process: it blocks neither
SIGINT nor SIGTERM, and SIGTERM ends it at once. Every child is bounded: one that a signal did
not end is killed, and the test fails."""

from scenario_helpers import run_scenario

# Each kind of child is started in turn in a tick callback, on the connection's receive thread;
# the main thread reads which of SIGINT and SIGTERM the child blocks, sends it SIGTERM and waits
# at most PROMPT for its end. A pool made there is terminated from the main thread.
STARTED_IN_A_CALLBACK = """
    import multiprocessing, os, queue, signal, subprocess, threading, time, warnings
    warnings.simplefilter("ignore", DeprecationWarning)
    from korvex.korvex import Korvex
    from sim.whole import WholeBroker

    WORK = 60       # seconds a child works: only a signal ends it sooner
    PROMPT = 1.0    # seconds a child may take to end on SIGTERM; an unblocked one takes a trifle
    LIMIT = 10.0    # seconds for anything else

    def command():
        child = subprocess.Popen(["sleep", str(WORK)])

        def ended(limit):
            try:
                return child.wait(limit)
            except subprocess.TimeoutExpired:
                return None
        return child.pid, ended

    def worker():
        child = multiprocessing.Process(target=time.sleep, args=(WORK,))
        child.start()

        def ended(limit):
            child.join(limit)
            return child.exitcode
        return child.pid, ended

    def forked():
        pid = os.fork()
        if pid == 0:
            time.sleep(WORK)
            os._exit(0)

        def ended(limit):
            deadline = time.monotonic() + limit
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    return -os.WTERMSIG(status) if os.WIFSIGNALED(status) else \\
                        os.WEXITSTATUS(status)
                if time.monotonic() >= deadline:
                    return None
                time.sleep(0.01)
        return pid, ended

    def pool():
        before = {child.pid for child in multiprocessing.active_children()}
        made = multiprocessing.Pool(2)
        made.map_async(time.sleep, [WORK] * 8, chunksize=1)  # every worker busy
        return made, [child.pid for child in multiprocessing.active_children()
                      if child.pid not in before]

    sim = WholeBroker(tick_rate=50).start()
    k = Korvex()
    up = threading.Event()
    k.pelquin.on_connected = up.set
    assert k.login(sim.url, sim.userid, sim.password, "", "").ok and up.wait(LIMIT)
    armed, started = [], queue.Queue()

    def on_tick(record):
        if armed:
            start = armed.pop()
            try:
                started.put(start())
            except Exception as e:  # noqa: BLE001 - raised again on the main thread
                started.put(e)

    k.pelquin.on_tick_data_trade = on_tick
    assert k.pelquin.subscribe_trade_bid_offer("TXFA7")[0]

    def started_in_a_callback(start):
        armed.append(start)
        got = started.get(timeout=LIMIT)
        if isinstance(got, Exception):
            raise got
        return got

    def blocked(pid):
        with open(f"/proc/{pid}/status") as status:
            mask = next(int(line.split()[1], 16) for line in status
                        if line.startswith("SigBlk:"))
        return "+".join(s.name for s in (signal.SIGINT, signal.SIGTERM)
                        if mask >> (s - 1) & 1) or "none"

    for name, start in (("command", command), ("worker", worker), ("forked", forked)):
        pid, ended = started_in_a_callback(start)
        code = None
        try:
            mask = blocked(pid)
            os.kill(pid, signal.SIGTERM)
            code = ended(PROMPT)
        finally:
            if code is None:
                os.kill(pid, signal.SIGKILL)
                ended(LIMIT)
        print(name, mask, "hung" if code is None else code)

    made, workers = started_in_a_callback(pool)
    terminated = threading.Event()
    threading.Thread(target=lambda: (made.terminate(), terminated.set()), daemon=True).start()
    try:
        print("pool", len(workers), "terminated" if terminated.wait(LIMIT / 2) else "hung")
    finally:
        if not terminated.is_set():
            for pid in workers:
                os.kill(pid, signal.SIGKILL)
            terminated.wait(LIMIT)
    k.logout()
    sim.stop()
"""


def test_a_process_started_in_a_callback_ends_on_sigterm(tmp_path):
    seen = run_scenario(STARTED_IN_A_CALLBACK, cwd=tmp_path, limit=90)
    ended = {name: seen.get(name) for name in ("command", "worker", "forked", "pool")}
    assert ended == {"command": "none -15", "worker": "none -15", "forked": "none -15",
                     "pool": "2 terminated"}, seen
