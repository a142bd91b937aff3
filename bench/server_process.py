"""What the order benches share: a simulated order server run in a child process (so that it
does not share the interpreter lock with the clients under test), talked to through pipes, and
a callback that counts its calls and stamps the first and the last."""
import multiprocessing
import os
import threading
import time

WAIT = 10.0


class ServerProcess:
    """Runs `serve(port_out, stamps, commands)` in a spawned child: it sends its port on
    port_out, a time stamp on `stamps` for every order frame it reads, and answers commands."""

    def __init__(self, serve):
        ctx = multiprocessing.get_context("spawn")
        port_in, port_out = ctx.Pipe(duplex=False)
        self.stamps, stamps_out = ctx.Pipe(duplex=False)
        self.commands, child_commands = ctx.Pipe()
        self.proc = ctx.Process(target=serve, args=(port_out, stamps_out, child_commands),
                                daemon=True)
        self._unpinned = None
        self.proc.start()
        if not port_in.poll(WAIT):
            raise RuntimeError("simulated order server did not start")
        self.port = port_in.recv()

    def read_stamp(self):
        if not self.stamps.poll(WAIT):
            raise RuntimeError("the server read no order frame")
        return self.stamps.recv()

    def ask(self, command, timeout=WAIT):
        """Sends `command` and returns the server's answer."""
        self.commands.send(command)
        if not self.commands.poll(timeout):
            raise RuntimeError(f"the server did not answer {command[0]!r}")
        return self.commands.recv()

    def write(self, *command):
        """Has the server build a batch of reports, then write it in one go."""
        self.ask(command, timeout=60)
        self.commands.send("go")

    def stop(self):
        self.commands.send(None)
        self.proc.join(WAIT)
        if self._unpinned:
            os.sched_setaffinity(0, self._unpinned)

    def pin_apart(self, server_cpus=2):
        """Runs the server's threads on the last `server_cpus` of this process's CPUs and this
        process's threads (and those it starts later) on the others. Left to itself, the
        scheduler moves the server's reader onto the CPU of the thread whose send woke it, and a
        sender then waits out the reader's turn at every frame: not what a client whose broker
        is on another machine pays. Returns the two CPU sets, or None where there are too few
        CPUs to split. stop() gives the calling thread its CPUs back."""
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < server_cpus + 2:
            return None
        self._unpinned = set(cpus)
        ours, theirs = set(cpus[:-server_cpus]), set(cpus[-server_cpus:])
        for pid, mask in ((self.proc.pid, theirs), (os.getpid(), ours)):
            for tid in os.listdir(f"/proc/{pid}/task"):
                try:
                    os.sched_setaffinity(int(tid), mask)
                except ProcessLookupError:
                    pass  # the thread ended meanwhile
        return ours, theirs


def report_frames(kind, seqs, account):
    """One order report ("reports": a new buy of 1 TXFA7 at 20000) or one whole fill ("fills")
    for each sequence number of `seqs`, of the account `account`."""
    from sim.order_server import match_frame, reply_frame

    common = dict(investoracno=account, brokerid="F002000", productkind="F", productid="TXFA7",
                  bs="B")
    if kind == "reports":
        return [reply_frame(seq, exectype="0", orderno=f"A{i:05d}", oriseq=seq, ordertype="L",
                            price="20000", orderqty="1", befsqty="0", leavesqty="1",
                            ordercondition="R", **common)
                for i, seq in enumerate(seqs)]
    return [match_frame(seq, exectype="2", orderno=f"A{i:05d}", execid=f"E{i}",
                        matchprice="20000", matchqty="1", leavesqty="0", cumqty="1", **common)
            for i, seq in enumerate(seqs)]


class Arrivals:
    """A callback that counts its calls and stamps the first and the last."""

    def __init__(self, expected=0):
        self.count, self.first, self.last, self.expected = 0, 0, 0, expected
        self.done = threading.Event()

    def expect(self, n):
        self.count, self.expected = 0, n
        self.done.clear()

    def __call__(self, *_):
        now = time.perf_counter_ns()
        if self.count == 0:
            self.first = now
        self.count += 1
        self.last = now
        if self.count == self.expected:
            self.done.set()

    def rate(self):
        return (self.count - 1) / ((self.last - self.first) / 1e9)
