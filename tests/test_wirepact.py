"""Frame builders of korvex.core.wirepact: namespace, codes, worked frames and errors."""
import struct

import pytest

from korvex.core import wirepact as w
from korvex.core.wirepact import QuoteSpec, Raw, Server, ServiceSpec, TessalySpec


def stamp(frame):
    return frame[1:10]


def test_namespace_carries_imports_and_classes():
    public = [n for n in vars(w) if not n.startswith("_")]
    assert public == ["dataclass", "datetime", "Common", "function", "struct", "sys",
                      "Raw", "ServiceSpec", "QuoteSpec", "TessalySpec", "Server"]
    ns = {}
    exec("from korvex.core.wirepact import *", ns)
    assert {"Raw", "Server", "Common", "function", "struct"} <= set(ns)


def test_worked_quote_frames():
    f = QuoteSpec.alive("API")
    assert f == b"\x13" + stamp(f) + b" " * 18 + b"API".ljust(20) + b"\x00\x00\n"
    f = QuoteSpec.data("U123", QuoteSpec.REG_ITEM, "20", "K", "ABC12")
    assert f == (b" " + stamp(f) + b" " * 18 + b"U123".ljust(20) + b"\x00\x17"
                 + b"20KABC12".ljust(23) + b"\n")
    f = QuoteSpec.msg("API", "123", b"abc")
    assert f == (b"\x11" + stamp(f) + stamp(f) + b" 123API0000000" + b"0" + b" " * 14
                 + b"\x00\x03abc\n")


def test_worked_stock_frame():
    f = TessalySpec.data("API", TessalySpec.REG_ITEM, TessalySpec.TransCode.Data06, "2330")
    assert f == (b"\xa4" + stamp(f) + b" " * 18 + b"API".ljust(18) + b"  \x00\x17"
                 + b"\x06  " + b"2330".ljust(20) + b"\xaa")


def test_errors_of_the_packing_facility():
    with pytest.raises(struct.error):
        QuoteSpec.data("u", "$", "20", "K", "x")
    with pytest.raises(struct.error):
        QuoteSpec.msg("API", "1", b"x" * 65536)
    with pytest.raises(IndexError):
        Raw.get_body_len(b"x" * 49)


def test_server_keeps_values():
    s = Server({"name": "a", "ip": "1.2.3.4", "port": "80", "extra": 1})
    assert (s.name, s.ip, s.port) == ("a", "1.2.3.4", "80")
