"""What every client test shares: recorded callbacks, bounded waits and the fixture of a
simulated server."""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from types import SimpleNamespace

import pytest

WAIT = 5.0

# Whether the modules run under the address sanitizer (its runtime preloaded).
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
# The address sanitizer's runtime of this toolchain (as LLVM's before 18) takes none of its
# allocator's locks around fork(): a child forked while another thread held one waits for it for
# good. A test whose processes fork beside working threads is left out of a sanitizer run.
forks_beside_threads = pytest.mark.skipif(
    UNDER_ASAN, reason="the sanitizer's allocator deadlocks a child forked beside busy threads")


class Recorder:
    """A callback that records its calls; `wait` blocks (bounded) until enough came.

    With `into`, every call is also appended to that list as (tag, value), for the order of
    calls across several callbacks. `action` runs after the call is recorded."""

    def __init__(self, action=None, into=None, tag=None):
        self.calls = []
        self.cond = threading.Condition()
        self.action = action
        self.into, self.tag = into, tag

    def __call__(self, *args):
        value = args[0] if len(args) == 1 else args
        with self.cond:
            self.calls.append(value)
            if self.into is not None:
                self.into.append((self.tag, value))
            self.cond.notify_all()
        if self.action:
            self.action(*args)

    def wait(self, n=1, timeout=WAIT):
        with self.cond:
            assert self.cond.wait_for(lambda: len(self.calls) >= n, timeout), self.calls
            return list(self.calls)


class WaitingSend:
    """A send of more than a stalled connection takes, on a thread of its own; made once the
    send waits for the socket. `raised` is what it raised, once `ended()`."""

    def __init__(self, lw):
        self.raised = None
        self.thread = threading.Thread(target=self._send, args=(lw.socket,))
        # The send keeps the interpreter until it must wait for the socket: with no switch
        # forced meanwhile, start() gets it back, and returns, only once the send waits.
        interval = sys.getswitchinterval()
        sys.setswitchinterval(60)
        try:
            self.thread.start()
        finally:
            sys.setswitchinterval(interval)
        assert self.thread.is_alive()

    def _send(self, sock):
        try:
            sock.sendall(b"0" * (64 << 20))
        except OSError as e:
            self.raised = e

    def ended(self):
        self.thread.join(WAIT)
        assert not self.thread.is_alive()
        return self.raised


def eventually(predicate, timeout=WAIT):
    """Polls client-side state until predicate() holds, at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.005)


def asleep(task, times=3, pause=0.05, within=WAIT):
    """Whether the thread `task` (/proc/<pid>/task/<tid>) was found asleep, in a wait, `times`
    looks in a row `pause` seconds apart, looking for at most `within` seconds."""
    deadline, seen = time.monotonic() + within, 0
    while seen < times and time.monotonic() < deadline:
        with open(f"{task}/stat") as stat:
            state = stat.read().rpartition(")")[2].split()[0]
        seen = seen + 1 if state == "S" else 0
        time.sleep(pause)
    return seen == times


def bounded(call, most=WAIT):
    """call() on a thread of its own: its result and the seconds it took, or AssertionError when
    it has not returned within `most` seconds (it goes on; the test's own end ends it)."""
    got = []
    begun = time.monotonic()
    thread = threading.Thread(target=lambda: got.append(call()), daemon=True)
    thread.start()
    thread.join(most)
    assert got, f"still waiting after {most} s"
    return got[0], time.monotonic() - begun


def at_once(work, threads, each):
    """Runs `work()` `each` times in each of `threads` threads started together; every
    result, each thread's in its order."""
    got, lock = [], threading.Lock()
    ready = threading.Barrier(threads)

    def run():
        ready.wait(timeout=WAIT)
        mine = [work() for _ in range(each)]
        with lock:
            got.extend(mine)

    running = [threading.Thread(target=run) for _ in range(threads)]
    for t in running:
        t.start()
    for t in running:
        t.join(timeout=30)
    return got


def too_long_for_its_frame(field, body):
    """What a request is answered whose field `field` makes its frame's body `body` bytes long,
    more than the frame's length field counts."""
    return (f"field '{field}' is too long for its frame: the body would be {body} bytes, and "
            "the frame's length field carries at most 65535")


def client_settings(key, port, servers, **extra):
    """A client's settings as login gives them, by the client's settings stem `key`: entitled,
    its default server 127.0.0.1:`port`, its server list `servers`, then `extra`."""
    return SimpleNamespace(
        userid="U123", **{
            "auth_" + key: True,
            key + "_default_serverip": "127.0.0.1",
            key + "_default_serverport": port,
            key + "_server_list": servers,
        }, intervalSeconds=30, **extra)


def native_build(sources, output, *flags):
    """Builds the C++ `sources` into `output` with the first C++ compiler found (skips the test
    without one), with `flags` and warnings as errors; a sanitizer run's preloads are left out
    of the compiler's environment."""
    compiler = next((name for name in (os.environ.get("CXX"), "c++", "g++", "clang++")
                     if name and shutil.which(name)), None)
    if compiler is None:
        pytest.skip("no C++ compiler")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    built = subprocess.run(
        [compiler, "-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror", *map(str, sources),
         *flags, "-pthread", "-o", str(output)],
        capture_output=True, text=True, env=env, timeout=300)
    assert built.returncode == 0, built.stderr
    return output


def server_fixture(server_class):
    """The fixture `server`: a started `server_class`, stopped after the test."""

    @pytest.fixture(name="server")
    def server():
        with server_class() as s:
            yield s

    return server


class HeldLogIn:
    """Stands in for a client's logger and holds its connected handler at the handler's first
    line (the notice "recv connected"): the connection is up, its log-in not begun. The handler
    goes on at `release()`, at the log line of a written order ("... -seq ..."), or once the
    time given to `release_after` has passed."""

    def __init__(self, client):
        self.client, self.logger = client, client.logger
        self.held, self.released = threading.Event(), threading.Event()
        self.lines = []
        self._after = WAIT
        client.logger = self

    def log(self, value):
        self.lines.append(str(value))
        if " -seq " in str(value):
            self.released.set()
        if value == "recv connected" and not self.held.is_set():
            self.held.set()
            self.released.wait(self._after)
        self.logger.log(value)

    def close(self):
        self.logger.close()

    def wait_held(self):
        assert self.held.wait(WAIT), "the connected handler never ran"

    def release_after(self, seconds):
        timer = threading.Timer(seconds, self.released.set)
        timer.daemon = True
        timer.start()

    def release(self):
        self.released.set()


class GateHeldSettings:
    """A client's settings whose user id, read by the log-in step on the connection's thread
    while it holds the client's log-in gate, holds that step until released."""

    def __init__(self, settings):
        self.__dict__.update({k: v for k, v in vars(settings).items() if k != "userid"})
        self._userid = settings.userid
        self.held, self.released = threading.Event(), threading.Event()

    @property
    def userid(self):
        if threading.current_thread() is not threading.main_thread():
            self.held.set()
            self.released.wait(WAIT)
        return self._userid


@pytest.fixture
def ctrl_c_handled():
    """Ctrl-C raises KeyboardInterrupt here also when the suite was started with SIGINT ignored
    (a shell's background job), as it does in an application run from a terminal."""
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        yield
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    else:
        yield
