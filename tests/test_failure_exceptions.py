"""What the application gets when something fails. First the ways a connection fails, one way of
failing a row: the exception a send raises, or the one `on_error` receives, with the type, errno
and text the interpreter's own socket would give for that failure, through Linkwell against the
scriptable peer of sim/tcp.py on 127.0.0.1. Then every kind of failure the core reports, one row
per kind, each reached through the public API: the exception the kind becomes (raised, or handed
to on_error) with its type, errno and text, or, where the failure comes back as a value (a
reply, an on_error text), that exception's text."""
import binascii
import contextlib
import errno
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import textwrap
from types import SimpleNamespace

import pytest

import korvex.sigmora.sigmoracore as sigmoracore
from korvex.core.httpclient import HttpClient
from korvex.core.linkwell import Linkwell
from korvex.core.logger import BackgroundLogger
from korvex.core.wirepact import ServiceSpec
from korvex.quote.mondrel import DTickDataTrade
from korvex.quote.pelquin import Pelquin
from korvex.sigmora.sigmoracore import SigmoraCore
from korvex.trade.ravik import Ravik
from sim import certs
from sim import quote as simq
from sim import wire
from sim.quote import QuoteServer
from sim.tcp import TcpPeer, closed_port, frame

from helpers import UNDER_ASAN, Recorder, WaitingSend, too_long_for_its_frame
from order_helpers import DOMESTIC
from quote_helpers import client_settings, start, started_client

ROOT = pathlib.Path(__file__).resolve().parent.parent
FAST = 0.2
# A name under the reserved ".invalid" domain that also holds blanks, which the resolver
# refuses by itself, without asking a name server.
UNRESOLVABLE = "no such host.invalid"
PROBE = frame(wire.ALIVE, b"probe")  # a heartbeat frame: the channel's frames end with 0x0A


class Session(Linkwell):
    """A session that keeps the recorders of its connection and its failures."""


@pytest.fixture
def make():
    """Makes sessions that record on_connected and on_error; closes them all afterwards."""
    made = []

    def make_session(port, host="127.0.0.1", probe=None, on_connected=None):
        connected, errors = Recorder(action=on_connected), Recorder()
        lw = Session(host, port, probe, frozenset({b"0"}), on_connected=connected,
                     on_error=errors)
        lw.connected_calls, lw.errors = connected, errors
        lw.reconnect_interval = FAST
        made.append(lw)
        return lw

    yield make_session
    for lw in made:
        lw.close()


def connected(make, peer, **kwargs):
    lw = make(peer.port, **kwargs)
    lw.connect()
    lw.connected_calls.wait()
    return lw


def described(error):
    """(type, errno, text) of an exception."""
    return type(error), getattr(error, "errno", None), str(error)


def system_error(code):
    """What the interpreter raises for the OS error `code`: OSError(code, its text), made into
    the subclass that the code names."""
    return described(OSError(code, os.strerror(code)))


def first_report(lw):
    return lw.errors.wait()[0]


# ---- the ways a connection fails -------------------------------------------------------------
# Each: the exception the failing call raised, or else the first one on_error received.

def refused(make):
    lw = make(closed_port())
    lw.connect()
    return first_report(lw)


def closed_by_peer(make):
    with TcpPeer() as peer:
        lw = connected(make, peer)
        peer.wait_connection().drop()
        return first_report(lw)


def send_after_close(make):
    with TcpPeer() as peer:
        lw = connected(make, peer)
        lw.close()
        with pytest.raises(OSError) as raised:
            lw.socket.sendall(frame(b"0"))
        return raised.value


def send_ended_by_close(make):
    with TcpPeer(reading=False) as peer:
        lw = connected(make, peer)
        lw.reconnect_interval = 30  # the send waits until the close
        send = WaitingSend(lw)
        lw.close()
        return send.ended()


def aborted_mid_send(make):
    """The connection is shut down while a send waits."""
    with TcpPeer(reading=False) as peer:
        lw = connected(make, peer)
        lw.reconnect_interval = 30
        send = WaitingSend(lw)
        lw.socket.shutdown()
        return send.ended()


def send_timed_out(make):
    with TcpPeer(reading=False) as peer:
        lw = connected(make, peer)
        return WaitingSend(lw).ended()  # it gives up reconnect_interval after it began


CASES = [
    (refused, (OSError, None, "connect time out")),
    (closed_by_peer, (ConnectionError, None, "connection closed by peer")),
    (send_after_close, system_error(errno.EBADF)),
    (send_ended_by_close, system_error(errno.EPIPE)),
    (aborted_mid_send, system_error(errno.EPIPE)),
    (send_timed_out, (TimeoutError, None, "timed out")),
]


@pytest.mark.parametrize("fail, expected",
                         [pytest.param(*case, id=case[0].__name__) for case in CASES])
def test_each_failure_is_its_own_exception(make, fail, expected):
    assert described(fail(make)) == expected


def test_a_host_that_cannot_resolve_is_getaddrinfos_own_error(make):
    with pytest.raises(socket.gaierror) as expected:
        socket.getaddrinfo(UNRESOLVABLE, 80, socket.AF_INET, socket.SOCK_STREAM)
    lw = make(80, UNRESOLVABLE)
    lw.connect()
    error = first_report(lw)
    assert type(error) is socket.gaierror
    assert (error.errno, error.strerror) == (expected.value.errno, expected.value.strerror)
    assert str(error) == str(expected.value)


# ---- every kind of failure -------------------------------------------------------------------
# Each row provokes its kind through the public API and gives (what the application got, what
# it must be): an exception is compared as (type, errno, text), a value's text as it is, or
# against a pattern.

def raised_by(call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - the very exception is what the row looks at
        return error
    raise AssertionError(f"{call} raised nothing")


def owner(ctx):
    """A callback of the session's owner raised: on_error receives that very exception."""
    error = LookupError("the owner's own")

    def fail(*_):
        raise error

    with TcpPeer() as peer:
        lw = ctx.make(peer.port, on_connected=fail)
        lw.connect()
        return first_report(lw) is error, True


def no_memory(ctx):
    """A copy of a large frame that memory cannot hold, in a process whose address space is
    capped just above what it holds: MemoryError, as the interpreter's own allocation fails."""
    if UNDER_ASAN:
        pytest.skip("the address sanitizer's allocator reserves more than any cap leaves")
    script = textwrap.dedent("""
        import resource
        from korvex.core.common import Common
        frame = bytes(256 << 20)
        with open("/proc/self/status") as status:
            vm = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, ((vm << 10) + (64 << 20), resource.RLIM_INFINITY))
        try:
            Common.bit_array_to_shift_left(50, frame)
        except MemoryError as error:
            print(type(error).__name__, repr(str(error)))
        """)
    ran = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=60)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.strip(), "MemoryError 'std::bad_alloc'"


def expired(ctx):
    with TcpPeer() as peer:
        lw = connected(ctx.make, peer, probe=PROBE)
        lw.alive_interval = FAST  # the peer answers nothing, not even the probe
        return described(first_report(lw)), (OSError, None, "expired heartbeat'")


def out_of_step(ctx):
    with TcpPeer() as peer:
        lw = connected(ctx.make, peer, probe=PROBE)
        peer.wait_connection().send(frame(b"0", b"x", end=b"\x0b"))
        return described(first_report(lw)), (
            OSError, None, "frames out of step: byte 51 is 0x0b, not the end byte 0x0a of the "
                           "frame of code 0x30 at byte 0 (body length 1)")


def resolve(ctx):
    lw = ctx.make(80, UNRESOLVABLE)
    lw.connect()
    expected = raised_by(socket.getaddrinfo, UNRESOLVABLE, 80, socket.AF_INET,
                         socket.SOCK_STREAM)
    return described(first_report(lw)), described(expected)


def frame_too_long(ctx):
    error = raised_by(ServiceSpec.msg, "200", b"1", b"x" * 70000)
    return described(error), (type(error), None, "'H' format requires 0 <= number <= 65535")


@contextlib.contextmanager
def logged_in_pelquin(ctx):
    """A domestic quote client logged in on a simulated server, in the test's folder, with
    on_error recorded; closed afterwards."""
    with QuoteServer() as server:
        made = started_client(Pelquin, client_settings("pelquin", server), ctx.tmp_path,
                              ctx.monkeypatch)
        client = next(made)
        try:
            start(client, server)
            yield client, server
        finally:
            next(made, None)


def field_too_long(ctx):
    """A snapshot query whose product id makes its frame too long: the result's error."""
    with logged_in_pelquin(ctx) as (client, server):
        error = client.query_tick_data_open("2" * 70000).error
    return described(error), (ValueError, None, too_long_for_its_frame("productid", 70003))


def bad_message(ctx):
    error = raised_by(DTickDataTrade, ["TXFA4"])
    return described(error), (ValueError, None, "DTickDataTrade expects 5 fields, got 1")


def not_utf8(ctx):
    """A domestic quote frame whose body is not UTF-8: on_error's text holds the strict
    decoder's own error for that body."""
    body = b"26\xff\xfe@x"
    with logged_in_pelquin(ctx) as (client, server):
        server.send(simq.frame(simq.HEAD_QUERY, body))
        seen = client.on_error.wait()[0]
    decoding = raised_by((body + wire.END).decode, "utf-8")
    return seen, "linkwell_on_message -Exception " + str(decoding)


def overflow(ctx):
    report = DOMESTIC.report(exectype="4", orderno="N1", befsqty=2**63 - 1, leavesqty=-1)
    error = raised_by(Ravik().parse_reply, report, "")
    return described(error), (OverflowError, None,
                              "quantity 9223372036854775807 - -1 does not fit 64 bits")


def seq_too_long(ctx):
    book = Ravik()
    book._beginseq, book._order_current_serial = "ABCDE", 99999
    return described(raised_by(DOMESTIC.send, book)), (
        ValueError, None, 'sequence number ABCDE100000 does not fit the 10-byte header field: '
                          'prefix "ABCDE" numbers 99999 requests, a new prefix starts again')


def file_open(ctx):
    blocker = ctx.tmp_path / "a file"
    blocker.write_text("")
    return described(raised_by(BackgroundLogger, str(blocker), "x.txt")), (
        OSError, None, re.compile(re.escape(f"cannot open log file x.txt in {blocker}: ") + ".+"))


def signing(args, expected, p12=None):
    """The row of a failed signing in test mode, which raises the failure."""
    def row(ctx):
        ctx.monkeypatch.setattr(sigmoracore, "test_mode", True)
        path, password, hash_name, text = args(ctx)
        error = raised_by(SigmoraCore.sign_pkcs7, path, password, hash_name, text)
        return described(error), expected(ctx) if callable(expected) else expected
    return row


def p12(ctx):
    return str(ctx.c.rsa.p12)


def no_certificate_p12(ctx):
    path = ctx.tmp_path / "nocert.p12"
    certs.openssl("pkcs12", "-export", "-nocerts", "-inkey", ctx.c.rsa.key, "-passout",
                  f"pass:{ctx.c.password}", "-out", path)
    return str(path)


def missing_file(ctx):
    return str(ctx.tmp_path / "missing.p12")


def not_rsa(ctx):
    ctx.monkeypatch.setattr(sigmoracore, "test_mode", True)
    error = raised_by(SigmoraCore.sign_pkcs1, str(ctx.c.ec.p12), ctx.c.password, "SHA256", "x")
    return described(error), (ValueError, None, "the private key is not an RSA key")


def parse_cert(text, expected):
    def row(ctx):
        return described(raised_by(SigmoraCore.parse_cert, base64_cert=text)), expected
    return row


def request(ctx):
    """No reply came: the reply's errormessage is the failure's text."""
    reply = HttpClient(f"http://127.0.0.1:{closed_port()}", "").post("/x", "")
    return reply.errormessage, re.compile(r"request failed: .+")


def library(ctx):
    """The web library cannot be loaded (in a process that finds another library under its
    name): the reply's errormessage says so, for form fields as for any other request."""
    import _json
    if not getattr(_json, "__file__", None):
        pytest.skip("no shared object to stand in for the web library")
    fake = ctx.tmp_path / "lib"
    fake.mkdir()
    shutil.copy(_json.__file__, fake / "libcurl.so.4")
    script = textwrap.dedent("""
        from korvex.core.httpclient import HttpClient
        client = HttpClient("http://127.0.0.1:9", "")
        print(client.post("/x", {"a": "b"}).errormessage)
        print(client.post("/x", "body").errormessage)
        """)
    env = dict(os.environ, LD_LIBRARY_PATH=str(fake))
    ran = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=env, timeout=60)
    assert ran.returncode == 0, ran.stderr
    return ran.stdout.splitlines(), ["request failed: libcurl has no curl_global_init"] * 2


ROWS = {
    "kSystem": signing(lambda ctx: (missing_file(ctx), ctx.c.password, "SHA256", "x"),
                       lambda ctx: (FileNotFoundError, errno.ENOENT,
                                    f"[Errno 2] No such file or directory: '{missing_file(ctx)}'")),
    "kOwner": owner,
    "kNoMemory": no_memory,
    "kConnectTimeout": lambda ctx: (described(refused(ctx.make)),
                                    (OSError, None, "connect time out")),
    "kExpired": expired,
    "kOutOfStep": out_of_step,
    "kPeerClosed": lambda ctx: (described(closed_by_peer(ctx.make)),
                                (ConnectionError, None, "connection closed by peer")),
    "kSendTimeout": lambda ctx: (described(send_timed_out(ctx.make)),
                                 (TimeoutError, None, "timed out")),
    "kResolve": resolve,
    "kFrameTooLong": frame_too_long,
    "kFieldTooLong": field_too_long,
    "kBadMessage": bad_message,
    "kNotUtf8": not_utf8,
    "kOverflow": overflow,
    "kSeqTooLong": seq_too_long,
    "kFileOpen": file_open,
    "kNulInPath": signing(lambda ctx: (p12(ctx) + "\0.bak", ctx.c.password, "SHA256", "x"),
                          (ValueError, None, "pfx_file holds a NUL character")),
    "kInvalidValue": signing(lambda ctx: (p12(ctx), ctx.c.password + "\0", "SHA256", "x"),
                             (ValueError, None, "password holds a NUL character")),
    "kEncoding": signing(lambda ctx: (p12(ctx), ctx.c.password, "SHA256", "\udcff"),
                         (UnicodeEncodeError, None,
                          str(raised_by("\udcff".encode, "utf-8")) + " in plaintext")),
    "kNoDigest": signing(lambda ctx: (p12(ctx), ctx.c.password, "SHA257", "x"),
                         (ValueError, None, "no hash algorithm named SHA257")),
    "kDigestParams": signing(lambda ctx: (p12(ctx), ctx.c.password, "SHAKE128", "x"),
                             (ValueError, None, "SHAKE128 needs a digest size")),
    "kNoKey": signing(lambda ctx: (str(ctx.c.no_key_p12), ctx.c.password, "SHA256", "x"),
                      (ValueError, None, "the PKCS#12 file holds no private key")),
    "kNoCertificate": signing(lambda ctx: (no_certificate_p12(ctx), ctx.c.password, "SHA256",
                                           "x"),
                              (ValueError, None, "the PKCS#12 file holds no certificate")),
    "kCrypto": not_rsa,
    "kNotAscii": parse_cert("é", (ValueError, None,
                                  "string argument should contain only ASCII characters")),
    "kBadBase64": parse_cert("QQ", (binascii.Error, None, "Incorrect padding")),
    "kRequest": request,
    "kLibrary": library,
}


def failure_kinds():
    """The kinds of src/core/failure/failure.h, in their order."""
    header = (ROOT / "src/core/failure/failure.h").read_text()
    body = header.split("enum class FailureKind {", 1)[1].split("};", 1)[0]
    return re.findall(r"^\s*(k[A-Z]\w*),", body, flags=re.M)


@pytest.fixture(scope="module")
def c(tmp_path_factory):
    return certs.make(tmp_path_factory.mktemp("certs"))


def matches(seen, expected):
    if isinstance(expected, re.Pattern):
        return isinstance(seen, str) and expected.fullmatch(seen) is not None
    if isinstance(expected, tuple) and isinstance(seen, tuple) and len(seen) == len(expected):
        return all(matches(s, e) for s, e in zip(seen, expected))
    return seen == expected


def test_every_kind_has_a_row():
    assert list(ROWS) == failure_kinds()


@pytest.mark.parametrize("kind", list(ROWS))
def test_each_kind_reaches_the_application_as_its_exception(kind, make, c, tmp_path,
                                                           monkeypatch):
    ctx = SimpleNamespace(make=make, c=c, tmp_path=tmp_path, monkeypatch=monkeypatch)
    seen, expected = ROWS[kind](ctx)
    assert matches(seen, expected), (seen, expected)
