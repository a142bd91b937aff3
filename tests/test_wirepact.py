"""Frame builders of korvex.core.wirepact against the simulated broker's own codec."""
import datetime
import os
import struct
import subprocess
import sys
import textwrap

import pytest

from korvex.core import wirepact as w
from korvex.core.wirepact import QuoteSpec, Raw, Server, ServiceSpec, TessalySpec
from sim import wire

LITTLE = sys.byteorder == "little"


def stamp(frame):
    return frame[1:10]


def length_of(n):
    return struct.pack(">H" if LITTLE else "<H", n)


# ---- module ---------------------------------------------------------------------------------

def test_namespace_carries_imports_and_classes():
    public = [n for n in vars(w) if not n.startswith("_")]
    assert public == ["dataclass", "datetime", "Common", "function", "struct", "sys",
                      "Raw", "ServiceSpec", "QuoteSpec", "TessalySpec", "Server"]
    ns = {}
    exec("from korvex.core.wirepact import *", ns)
    assert {"Raw", "Server", "Common", "function", "struct", "sys", "dataclass"} <= set(ns)


@pytest.mark.parametrize("cls,name,value", [
    (Raw, "HEADER_LENGTH", 50), (Raw, "END_LENGTH", 1), (Raw, "HEAD_CONNECTING", b"\x01"),
    (Raw, "HEAD_CONNECTED", b"\x02"), (Raw, "HEAD_ALIVE", b"\x13"), (Raw, "HEAD_MSG", b"\x11"),
    (Raw, "HEAD_VIPMSG", b"0"), (Raw, "END", b"\n"),
    (ServiceSpec, "KELMARK_ORDER", "200"), (ServiceSpec, "KELMARK_RERLY", "300"),
    (ServiceSpec, "KELMARK_MATCH", "301"), (ServiceSpec, "BROSTEL_ORDER", "210"),
    (ServiceSpec, "BROSTEL_RERLY", "310"), (ServiceSpec, "BROSTEL_MATCH", "311"),
    (ServiceSpec, "HEADER_FORMAT", "c9s10s3s3s7sc14sh"), (ServiceSpec, "SYSTEMCODE", "API"),
    (QuoteSpec, "HEADER_FORMAT", "c9s9s9s20s2s"), (QuoteSpec, "DATA_FORMAT", "2s1s20s"),
    (QuoteSpec, "REG_ITEM", b" "), (QuoteSpec, "UNREG_ITEM", b"!"),
    (QuoteSpec, "HEAD_REAL", b"#"), (QuoteSpec, "HEAD_QUERY", b"$"),
    (QuoteSpec, "FREG_ITEM", b"P"), (QuoteSpec, "FUNREG_ITEM", b"Q"),
    (QuoteSpec, "FHEAD_REAL", b"R"), (QuoteSpec, "FHEAD_QUERY", b"S"),
    (QuoteSpec, "SPLIT_CODE", "\x01"), (TessalySpec, "SPLIT_CODE", "\x01"),
    (TessalySpec, "HEADER_FORMAT", "c9s9s9s18s1s1s2s"), (TessalySpec, "DATA_FORMAT", "2s1s20s"),
    (TessalySpec, "HEAD_CONNECTING", b"\xa1"), (TessalySpec, "HEAD_CONNECTED", b"\xa2"),
    (TessalySpec, "HEAD_ALIVE", b"\xa3"), (TessalySpec, "REG_ITEM", b"\xa4"),
    (TessalySpec, "UNREG_ITEM", b"\xa5"), (TessalySpec, "HEAD_QUERY", b"\xa6"),
    (TessalySpec, "HEAD_REPLY", b"\xa7"), (TessalySpec, "HEAD_REAL", b"\xa8"),
    (TessalySpec, "END", b"\xaa"),
])
def test_constants(cls, name, value):
    assert getattr(cls, name) == value and type(getattr(cls, name)) is type(value)


def test_transaction_codes():
    codes = {k: v for k, v in vars(TessalySpec.TransCode).items() if not k.startswith("_")}
    assert codes == {"Data01": b"\x01", "Data03": b"\x03", "Data06": b"\x06",
                     "Data10": b"\x0a", "Data12": b"\x0c", "OTC_Data01": b"\x16",
                     "OTC_Data03": b"\x18", "OTC_Data06": b"\x1b", "OTC_Data11": b"\x20",
                     "OTC_Data12": b"\x21"}


def test_header_records_read_received_headers():
    f = QuoteSpec.alive("API")
    h = QuoteSpec.Header(*struct.unpack(QuoteSpec.HEADER_FORMAT, f[:50]))
    assert h == QuoteSpec.Header(head=b"\x13", messagetime=stamp(f), oldseq=b" " * 9,
                                 newseq=b" " * 9, userid=b"API".ljust(20), length=b"\x00\x00")
    assert repr(h).startswith("QuoteSpec.Header(head=b'\\x13', messagetime=")
    f = ServiceSpec.alive()
    h = ServiceSpec.Header(*struct.unpack(ServiceSpec.HEADER_FORMAT, f[:50]))
    assert (h.head, h.seq, h.encode, h.length) == (b"\x13", stamp(f) + b" ", b"0", 0)
    f = TessalySpec.alive("API")
    h = TessalySpec.Header(*struct.unpack(TessalySpec.HEADER_FORMAT, f[:50]))
    assert (h.transcode, h.ordersrc, h.length) == (b" ", b" ", b"\x00\x00")
    with pytest.raises(TypeError):
        TessalySpec.Header(b"\xa3")
    for cls in (QuoteSpec.Data, TessalySpec.Data):
        assert list(cls.__annotations__) == ["type", "productkind", "productid"]
        assert cls() is not None


# ---- every builder against the simulated broker's codec --------------------------------------

BUILDS = [
    ("trade connecting", lambda: ServiceSpec.connecting(b"USER123456"),
     lambda t: wire.trade_connecting(b"USER123456", t)),
    ("trade connecting empty", lambda: ServiceSpec.connecting(b""),
     lambda t: wire.trade_connecting(b"", t)),
    ("trade alive", ServiceSpec.alive, wire.trade_alive),
    ("trade msg plain", lambda: ServiceSpec.msg("200", b"A0001", b"f1\x01f2\x01")[1],
     lambda t: wire.trade_msg("200", b"A0001", b"f1\x01f2\x01", t)),
    ("trade msg sent", lambda: ServiceSpec.msg("SU1", b"A0001", b"\xff\x80\x01")[0],
     lambda t: wire.shift_left(wire.trade_msg("SU1", b"A0001", b"\xff\x80\x01", t))),
    ("trade msg cut", lambda: ServiceSpec.msg("21234", b"123456789012", b"")[1],
     lambda t: wire.trade_msg("212", b"1234567890", b"", t)),
    ("quote connecting", lambda: QuoteSpec.connecting("U123"),
     lambda t: wire.quote_connecting("U123", t)),
    ("quote alive", lambda: QuoteSpec.alive("API"), lambda t: wire.quote_alive("API", t)),
    ("quote data", lambda: QuoteSpec.data("U123", QuoteSpec.REG_ITEM, "20", "K", "ABC12"),
     lambda t: wire.quote_data("U123", b" ", "20", "K", "ABC12", t)),
    ("quote data long", lambda: QuoteSpec.data("U", b"$", "X020", "F", "P" * 22),
     lambda t: wire.quote_data("U", b"$", "X020", "F", "P" * 22, t)),
    ("quote xdata", lambda: QuoteSpec.xdata("U123", b"!", "X020", "F", "TXF"),
     lambda t: wire.quote_joined("U123", b"!", [w.function, "X020", "F", "TXF"], t)),
    ("quote veltrix", lambda: QuoteSpec.veltrix("U123", b"P", "PT", "EX1", "SYM", "202503",
                                                "", ""),
     lambda t: wire.quote_joined("U123", b"P", ["PT", "EX1", "SYM", "202503", "", ""], t)),
    ("quote msg", lambda: QuoteSpec.msg("API", "123", b"abc"),
     lambda t: wire.quote_msg("API", "123", b"abc", t)),
    ("quote msg padded", lambda: QuoteSpec.msg("A", "12345", b""),
     lambda t: wire.quote_msg("A", "123", b"", t)),
    ("stock connecting", lambda: TessalySpec.connecting("U123"),
     lambda t: wire.stock_connecting("U123", t)),
    ("stock alive", lambda: TessalySpec.alive("API"), lambda t: wire.stock_alive("API", t)),
    ("stock data", lambda: TessalySpec.data("API", TessalySpec.REG_ITEM,
                                            TessalySpec.TransCode.Data06, "2330"),
     lambda t: wire.stock_data("API", b"\xa4", b"\x06", "2330", t)),
    ("stock data long", lambda: TessalySpec.data("U", b"\xa6", b"\x20\x21", "9" * 25),
     lambda t: wire.stock_data("U", b"\xa6", b"\x20\x21", "9" * 25, t)),
]


@pytest.mark.parametrize("build,expect", [b[1:] for b in BUILDS], ids=[b[0] for b in BUILDS])
def test_builder_matches_simulated_codec(build, expect):
    frame = build()
    assert type(frame) is bytes
    assert frame == expect(stamp(frame))
    assert Raw.get_body_len(frame) == len(frame) - 51


def test_worked_examples():
    f = QuoteSpec.alive("API")
    assert f == b"\x13" + stamp(f) + b" " * 18 + b"API" + b" " * 17 + b"\x00\x00\n"
    f = QuoteSpec.veltrix("U123", QuoteSpec.FREG_ITEM, "PT", "EX1", "SYM", "202503", "", "")
    assert len(f) == 70 and f[48:50] == length_of(19)
    assert f[50:] == b"PT\x01EX1\x01SYM\x01202503\x01\x01\n"
    f = TessalySpec.data("API", TessalySpec.REG_ITEM, TessalySpec.TransCode.Data06, "2330")
    assert len(f) == 74 and f == (b"\xa4" + stamp(f) + b" " * 18 + b"API" + b" " * 15 + b"  "
                                  + length_of(23) + b"\x06  2330" + b" " * 16 + b"\xaa")
    f = ServiceSpec.alive()
    assert f == (b"\x13" + stamp(f) + stamp(f) + b"    API0000000" + b"0" + b" " * 14
                 + b"\x00\x00\n")


def test_trade_frames_are_transformed_after_the_header():
    sent, plain = ServiceSpec.msg("200", b"S1", b"order body")
    assert sent[:50] == plain[:50] and sent[-1:] == plain[-1:] == b"\n"
    assert plain[33:34] == b"1" and plain[50:-1] == b"order body"
    assert wire.shift_right(sent) == plain
    login = ServiceSpec.connecting(b"USER123456")
    assert len(login) == 61 and login[48:50] == length_of(10)
    assert wire.read_trade(login)[1] == b"USER123456"


def test_fixed_fields_cut_and_padded():
    # User ids: padded by characters, cut by bytes (a multi-byte character is cut in two).
    for build, width in ((QuoteSpec.alive, 20), (TessalySpec.alive, 18)):
        assert build("A" * width)[28:28 + width] == b"A" * width
        assert build("B" * 25)[28:28 + width] == b"B" * width
        uid = "用" * (width - 1)  # width-1 characters, 3 bytes each
        assert build(uid)[28:28 + width] == uid.encode()[:width]
    # Request bodies are never cut.
    assert QuoteSpec.data("U", b"$", "", "", "")[50:-1] == b" " * 23
    assert TessalySpec.data("U", b"\xa6", b"\x01", "")[50:-1] == b"\x01" + b" " * 22


@pytest.mark.parametrize("build", [
    lambda body: ServiceSpec.connecting(body),
    lambda body: ServiceSpec.msg("200", b"1", body)[1],
    lambda body: QuoteSpec.msg("API", "1", body),
    lambda body: QuoteSpec.data("U", b"$", "20", "F", body.decode()),
    lambda body: QuoteSpec.xdata("U", b"$", body.decode(), "F", "X"),
    lambda body: QuoteSpec.veltrix("U", b"S", body.decode(), "", "", "", "", ""),
    lambda body: TessalySpec.data("U", b"\xa6", body, ""),
], ids=["trade connecting", "trade msg", "quote msg", "data", "xdata", "veltrix", "stock data"])
def test_length_field_limits(build):
    # Each builder adds its own fixed part to the body (measured with an argument past every
    # padding width); size the argument so the body hits exactly 65535 bytes, then one more.
    fixed = len(build(b"x" * 30)) - 51 - 30
    frame = build(b"x" * (65535 - fixed))
    assert len(frame) == 65586 and frame[48:50] == b"\xff\xff"
    assert Raw.get_body_len(frame) == 65535
    with pytest.raises(struct.error, match="0 <= number <= 65535"):
        build(b"x" * (65536 - fixed))


def test_body_length_byte_order():
    f = QuoteSpec.msg("API", "1", b"a" * 300)
    assert f[48:50] == (b"\x01\x2c" if LITTLE else b"\x2c\x01")
    assert Raw.get_body_len(f) == Raw.get_body_len(buffer=f[:50]) == 300
    assert Raw.get_body_len(list(f[:50])) == 300
    assert Raw.get_body_len(bytearray(f[:50])) == 300
    with pytest.raises(IndexError):
        Raw.get_body_len(f[:49])
    with pytest.raises(TypeError):
        Raw.get_body_len("x" * 50)


# ---- time stamp -----------------------------------------------------------------------------

STAMP_CHECK = textwrap.dedent("""
    import datetime
    from korvex.core.wirepact import QuoteSpec

    def cut(t):
        return t.strftime("%H%M%S%f")[:9].encode()

    checked = 0
    for _ in range(2000):
        before = datetime.datetime.now()
        frame = QuoteSpec.alive("API")
        after = datetime.datetime.now()
        if before.date() != after.date():
            continue
        assert cut(before) <= frame[1:10] <= cut(after), (before, frame[1:10], after)
        checked += 1
    assert checked > 1000
    print("ok")
""")


def test_time_stamp_is_local_time_cut_to_milliseconds():
    # Every stamp lies between the local times read just before and after the call, cut the
    # same way; a rounded stamp would land past `after` about half the time. A fixed zone far
    # from UTC shows that the stamp is local time.
    env = dict(os.environ, TZ="XST-8")
    out = subprocess.run([sys.executable, "-c", STAMP_CHECK], env=env, capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


# ---- errors ---------------------------------------------------------------------------------

@pytest.mark.parametrize("call,error", [
    (lambda: QuoteSpec.data("U", "$", "20", "F", "X"), struct.error),
    (lambda: QuoteSpec.xdata("U", b"$$", "20", "F", "X"), struct.error),
    (lambda: QuoteSpec.veltrix("U", "S", "PT", "", "", "", "", ""), struct.error),
    (lambda: TessalySpec.data("U", "\xa6", b"\x01", "X"), struct.error),
    (lambda: ServiceSpec.msg("200", "seq", b""), struct.error),
    (lambda: ServiceSpec.msg("200", b"1", "body"), TypeError),
    (lambda: ServiceSpec.connecting("user"), TypeError),
    (lambda: QuoteSpec.alive(b"API"), TypeError),
    (lambda: QuoteSpec.msg("API", "1", "body"), TypeError),
    (lambda: TessalySpec.data("U", b"\xa6", "\x01", "X"), TypeError),
    (lambda: TessalySpec.connecting(None), TypeError),
])
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


def test_argument_binding_reads_like_python():
    f = QuoteSpec.veltrix(userid="U", format=b"S", function="PT", exchage="E", symbol="S",
                          Ym="202503", cp="C", strike="100")
    assert f[50:-1] == b"PT\x01E\x01S\x01202503\x01C\x01100"
    with pytest.raises(TypeError, match=r"QuoteSpec.alive\(\) missing 1 required positional "
                                         r"argument: 'userid'"):
        QuoteSpec.alive()
    with pytest.raises(TypeError, match="takes 0 positional arguments but 1 was given"):
        ServiceSpec.alive(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'exchange'"):
        QuoteSpec.veltrix("U", b"S", "PT", exchange="E", symbol="S", Ym="", cp="", strike="")
    assert TessalySpec.connecting.__doc__.startswith("產生connecting電文")
    assert "Arg:" in TessalySpec.alive.__doc__ and "userid:登入id" in TessalySpec.alive.__doc__


def test_names_from_the_helper_module_are_looked_up_at_each_call(monkeypatch):
    monkeypatch.setattr(w, "function", "ZZ")
    assert QuoteSpec.xdata("U", b"$", "X020", "F", "T")[50:-1] == b"ZZ\x01X020\x01F\x01T"
    monkeypatch.delattr(w, "function")
    with pytest.raises(NameError, match="'function'"):
        QuoteSpec.xdata("U", b"$", "X020", "F", "T")
    monkeypatch.delattr(w, "Common")
    with pytest.raises(NameError, match="'Common'"):
        ServiceSpec.connecting(b"U")
    with pytest.raises(NameError, match="'Common'"):
        ServiceSpec.msg("200", b"1", b"")
    assert len(ServiceSpec.alive()) == 51  # the heartbeat is plain and needs no helper


# ---- Server ---------------------------------------------------------------------------------

def test_server_keeps_values_unchanged():
    s = Server({"name": "a", "ip": "1.2.3.4", "port": "80", "extra": 1})
    assert (s.name, s.ip, s.port) == ("a", "1.2.3.4", "80")
    assert Server(data={"name": "b", "ip": "h", "port": 9}).port == 9


@pytest.mark.parametrize("data,error,text", [
    ({"name": "a", "ip": "h"}, KeyError, "'port'"),
    ({"ip": "h", "port": 1}, KeyError, "'name'"),
    (None, TypeError, "Argument 'data' has incorrect type (expected dict, got NoneType)"),
    (type("D", (dict,), {})(name="a", ip="h", port=1), TypeError, "expected dict, got D"),
])
def test_server_refuses(data, error, text):
    with pytest.raises(error) as e:
        Server(data)
    assert text in str(e.value)
