"""A scriptable TCP peer on 127.0.0.1 for session tests.

`TcpPeer` listens, accepts any number of connections and records every frame each one
receives (cut by the broker's frame codec). A test scripts what the peer does: send frames
(several in one write, one split over several writes), stay silent (the default), answer
frames through `on_frame`, drop a connection (closed or reset), refuse (stop listening:
the port is then closed), or read a new connection slowly once its first frame came, or not at
all (`read_pause`: what the client writes then waits in the sockets).
"""
import fcntl
import math
import select
import socket
import struct
import termios
import threading
import time

from sim import wire


def frame(head, body=b"", end=wire.END):
    """One frame of the shared envelope: `head`, a time stamp, filler, the length, `body`, `end`."""
    return head + wire.stamp() + b" " * 38 + wire.length_bytes(len(body)) + body + end


def closed_port():
    """A port on 127.0.0.1 with nothing listening: a connect to it is refused."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _until(cond, predicate, timeout, poll=None):
    """Waits under `cond` until predicate() is true: (True, its value), or (False, None) after
    `timeout` seconds. `poll` bounds each wait, for state that changes without a notify."""
    deadline = time.monotonic() + timeout
    with cond:
        while True:
            value = predicate()
            if value:
                return True, value
            left = deadline - time.monotonic()
            if left <= 0:
                return False, None
            cond.wait(left if poll is None else min(left, poll))


def _wait(cond, predicate, timeout, what):
    if not _until(cond, predicate, timeout)[0]:
        raise TimeoutError("timed out waiting for " + what)


def wait_until(cond, predicate, timeout, who, poll=None):
    """The value of predicate() once it is true, waiting under `cond`; AssertionError naming
    `who` after `timeout` seconds."""
    ok, value = _until(cond, predicate, timeout, poll)
    if not ok:
        raise AssertionError(who + ": condition not met in time")
    return value


class Listening:
    """The listening side of a simulated server: a socket on 127.0.0.1 whose port stays the
    same across `refuse()` and `listen()`, and an accept thread that hands every connection,
    with TCP_NODELAY set, to `_accepted(sock)`."""

    port = 0
    _listener = None

    def listen(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(16)
        self.port = s.getsockname()[1]
        self._listener = s
        threading.Thread(target=self._accept, args=(s,), daemon=True, name="tcp-peer-accept").start()

    def refuse(self):
        """Stops listening: new connects are refused. Open connections stay."""
        if self._listener:
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
            self._listener = None

    def resume(self):
        """Listens again on the same port."""
        if not self._listener:
            self.listen()

    def _accept(self, listener):
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._accepted(sock)

    def _accepted(self, sock):
        raise NotImplementedError


class ScriptedServer:
    """What the scripted servers share: `start()` and `stop()` as a context manager, and
    `wait_for` on the condition their recorded state changes under."""

    who = "simulated server"  # names the server in the error of a wait that timed out
    poll = None               # bounds each wait, for state that changes without a notify
    # The next this many queries are read and answered by dropping their connection, as a broker
    # that fails between a query and its answer.
    drop_queries = 0

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def wait_for(self, predicate, timeout=5.0):
        """Waits until predicate() is true (returns its value); AssertionError after timeout."""
        return wait_until(self._cond, predicate, timeout, self.who, self.poll)

    def _drops_query(self):
        """Whether the query just read is answered by dropping its connection (drop_queries)."""
        with self._cond:
            if self.drop_queries <= 0:
                return False
            self.drop_queries -= 1
            return True


class ListeningServer(Listening, ScriptedServer):
    """A scripted server that listens itself and keeps its live connections (each with
    `close()`) in `connections`, oldest first."""

    def start(self):
        self.listen()
        return self

    def stop(self):
        self.refuse()
        self.drop()

    def drop(self):
        """Closes every live connection."""
        with self._cond:
            conns, self.connections = self.connections, []
        for c in conns:
            c.close()


class Accepted:
    """One accepted connection of a scripted server: whole writes one at a time, and close (or
    reset). Its reader closes it once it has read to the end."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()
        self._resetting = False

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def close(self):
        if not self._resetting:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.sock.close()

    def wait_taken(self, timeout=30.0):
        """Waits until the peer's TCP has acknowledged every byte written (a reset throws away
        what it has not): at most `timeout` seconds; whether it has."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if struct.unpack("i", fcntl.ioctl(self.sock, termios.TIOCOUTQ, b"\0" * 4))[0] == 0:
                    return True
            except OSError:
                return False
            time.sleep(0.005)
        return False

    def reset(self):
        """Ends the connection with a reset and no orderly close first: the reader is woken
        without a FIN, and its close sends the reset."""
        self._resetting = True
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.shutdown(socket.SHUT_RD)
        except OSError:
            pass


class ReadGate:
    """Stops the reads of sockets on command: once `hold()` has returned, no read through the
    gate takes a byte, nor sees a socket's end, until `release()`. A read waits for its socket
    outside the gate and reads only what is already there, so that a hold never waits for a
    peer."""

    LOOK = 0.1

    def __init__(self):
        self._cond = threading.Condition()
        self._held = False
        self._reading = 0   # reads under way, each of bytes already there

    def hold(self):
        with self._cond:
            self._held = True
            self._cond.wait_for(lambda: not self._reading)

    def release(self):
        with self._cond:
            self._held = False
            self._cond.notify_all()

    def recv(self, sock, size):
        """What `sock` has, once the gate lets it be read; b"" once `sock` is closed (its server
        stopped), which it looks for every LOOK seconds: a closed socket's number may be another
        file's by then, and wakes no wait."""
        readable = select.poll()
        readable.register(sock, select.POLLIN)
        while sock.fileno() != -1:
            with self._cond:
                if not self._cond.wait_for(lambda: not self._held, self.LOOK):
                    continue
            # Bytes, the peer's end, or an error: recv() returns at once.
            if not readable.poll(self.LOOK * 1000):
                continue
            with self._cond:
                if self._held:
                    continue
                self._reading += 1
            try:
                return sock.recv(size)
            finally:
                with self._cond:
                    self._reading -= 1
                    self._cond.notify_all()
        return b""


def read_frames(sock, gate=None, before_read=None):
    """The whole frames read from `sock`, one list per read, until it closes or fails; each read
    through `gate` (a ReadGate) when one is given, and after `before_read()` when that is."""
    rest = b""
    while True:
        if before_read:
            before_read()
        try:
            data = gate.recv(sock, 65536) if gate else sock.recv(65536)
        except (OSError, ValueError):   # ValueError: a socket closed before its first read
            data = b""
        if not data:
            return
        frames, rest = wire.cut_frames(rest + data)
        yield frames


class Connection:
    """One accepted connection: what it received, and what to send on it."""

    def __init__(self, peer, sock, reading=True):
        self.peer = peer
        self.sock = sock
        self.frames = []          # every whole frame received, in order
        self.closed = False       # the client closed its side, or the peer dropped it
        self._rest = b""
        self._cond = peer._cond
        self._send_lock = threading.Lock()  # whole writes, from the reader and from scripts
        self._reader = None
        self.pause = peer.read_pause
        if reading:
            self._reader = threading.Thread(target=self._read, daemon=True, name="tcp-peer-read")
            self._reader.start()

    def send(self, *frames):
        """Writes the frames back to back in one write."""
        with self._send_lock:
            self.sock.sendall(b"".join(frames))

    def send_split(self, data, *cuts, pause=0.02):
        """Writes `data` in pieces cut at the given offsets, pausing between the writes."""
        edges = [0, *cuts, len(data)]
        for i, (a, b) in enumerate(zip(edges, edges[1:])):
            if i:
                time.sleep(pause)
            self.sock.sendall(data[a:b])

    def drop(self, reset=False):
        """Closes the connection: an orderly close, or a reset when `reset` is true."""
        try:
            if reset:
                # The reader must leave recv first: a socket still in use sends nothing on close.
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.sock.shutdown(socket.SHUT_RD)
                if self._reader:
                    self._reader.join(5)
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def wait_frames(self, n, timeout=5.0):
        """The first `n` frames received, once they are here."""
        _wait(self._cond, lambda: len(self.frames) >= n, timeout, "%d frames" % n)
        with self._cond:
            return list(self.frames[:n])

    def wait_closed(self, timeout=5.0):
        _wait(self._cond, lambda: self.closed, timeout, "the connection to close")

    def _before_read(self):
        """Once a frame came, the peer's `read_pause` (when it was set at the accept) between
        reads; until the peer closes, when it is infinite."""
        if self.pause is not None and self.frames:
            self.peer.closing.wait(None if math.isinf(self.pause) else self.pause)

    def _read(self):
        for frames in read_frames(self.sock, before_read=self._before_read):
            with self._cond:
                self.frames.extend(frames)
                self._cond.notify_all()
            for f in frames:
                reply = self.peer.answer(self, f)
                if reply:
                    try:
                        self.send(reply)
                    except OSError:
                        pass
        # Read to its end: closed, as a server closes once the client has closed its side (a
        # reset when drop() asked for one).
        with self._send_lock:
            self.sock.close()
        with self._cond:
            self.closed = True
            self._cond.notify_all()


class TcpPeer(Listening):
    """The server side of a session. `port` stays the same across `refuse()` and `listen()`."""

    def __init__(self, port=0, on_frame=None, reading=True):
        self.on_frame = on_frame  # frame -> bytes to answer with, or None
        self.reading = reading    # false: received bytes stay unread (the client's sends stall)
        # Seconds between two reads (of up to 64 KiB) of a connection accepted from now on, once
        # its first frame came; math.inf: it reads nothing more until the peer closes; None: no
        # pause.
        self.read_pause = None
        self.closing = threading.Event()
        self.connections = []
        self.port = port
        self._cond = threading.Condition()
        self.listen()

    def answer(self, conn, frame):
        """What connection `conn` answers to a frame it received: `on_frame(frame)`, if set."""
        return self.on_frame(frame) if self.on_frame else None

    def wait_connection(self, n=1, timeout=5.0):
        """The n-th accepted connection (1-based), once it is here."""
        _wait(self._cond, lambda: len(self.connections) >= n, timeout, "connection %d" % n)
        return self.connections[n - 1]

    def close(self):
        self.refuse()
        self.closing.set()
        for c in list(self.connections):
            try:
                c.sock.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _accepted(self, sock):
        with self._cond:
            self.connections.append(Connection(self, sock, self.reading))
            self._cond.notify_all()
