"""korvex.core.common and korvex.core.error: what the clients rely on."""
import pytest

from korvex.core import common
from korvex.core.common import Common
from korvex.core.error import Error
from korvex.core.wirepact import Raw, ServiceSpec
from sim import wire

ALL_BYTES = bytes(range(256))


@pytest.mark.parametrize("frame", [
    ServiceSpec.msg("200", b"S1", ALL_BYTES)[1],
    ServiceSpec.msg("SU1", b"S2", b"")[1],
    ServiceSpec.msg("210", b"S3", "委託\x01".encode() * 50)[1],
], ids=["every byte value", "empty body", "text body"])
def test_shift_transform_requirements(frame):
    sent = Common.bit_array_to_shift_left(Raw.HEADER_LENGTH, frame)
    assert type(sent) is bytes and len(sent) == len(frame)
    assert sent[:50] == frame[:50] and sent[-1:] == frame[-1:]
    assert sent == wire.shift_left(frame)  # the rule the simulated broker undoes
    back = Common.bit_array_to_shift_right(Raw.HEADER_LENGTH, sent)
    assert back == frame and back[50:-1] == frame[50:-1]


def test_shift_transform_changes_the_body():
    frame = ServiceSpec.msg("200", b"S1", b"abc")[1]
    assert Common.bit_array_to_shift_left(50, frame)[50:-1] == b"\xc2\xc4\xc6"


@pytest.mark.parametrize("header_length,frame,error", [
    (None, b"x" * 60, TypeError), ("50", b"x" * 60, TypeError), (-1, b"x" * 60, ValueError),
    (50, None, TypeError), (50, "text", TypeError),
])
def test_shift_transform_bad_arguments(header_length, frame, error):
    for shift in (Common.bit_array_to_shift_left, Common.bit_array_to_shift_right):
        with pytest.raises(error):
            shift(header_length, frame)


@pytest.mark.parametrize("text,as_float,as_int", [
    ("", 0.0, 0), ("   ", 0.0, 0), (" 12.5 ", 12.5, 12), ("0012", 12.0, 12),
    ("-3", -3.0, -3), ("3.7", 3.7, 3), ("1e3", 1000.0, 1000),
    ("5.", 5.0, 5), (".5", 0.5, 0), ("0.1", 0.1, 0),
    ("123456789012.345", 123456789012.345, 123456789012),
    ("1234567890123456", 1234567890123456.0, 1234567890123456), ("9" * 18, 1e18 - 1, 10**18 - 1),
])
def test_received_numbers(text, as_float, as_int):
    f, n = Common.parse_float(text), Common.parse_number(text)
    assert (type(f), f) == (float, as_float) and (type(n), n) == (int, as_int)


def test_malformed_numbers_raise():
    for bad in ("12a", ".", "1.2.3"):
        with pytest.raises(ValueError):
            Common.parse_float(bad)
    for bad in ("x", "+-5"):  # one sign at most
        with pytest.raises(ValueError):
            Common.parse_number(bad)
    assert Common.parse_float(2) == 2.0  # a display factor of a contract record
    with pytest.raises(TypeError, match="float.. argument must be"):
        Common.parse_float(None)  # a missing display factor reads as the interpreter says
    with pytest.raises(TypeError, match="int.. argument must be"):
        Common.parse_number(None)


@pytest.mark.parametrize("product,kind", [("TXFA5", "F"), ("TXO18000L5", "O"), ("MXFB5", "F")])
def test_product_kind(product, kind):
    assert Common.get_productkind(product) == kind


def test_check_symbol():
    assert Common.check_symbol("CME", "ES") != False  # noqa: E712 (callers compare with False)
    for exchange, symbol in (("", "ES"), ("CME", ""), ("CME", "E S"), (None, "ES"), ("CME", None)):
        assert Common.check_symbol(exchange, symbol) == False  # noqa: E712


def test_shared_names():
    assert isinstance(common.function, str) and common.function
    for n in (1, 2, 5, 8, 11, 12, 13, 14):
        assert isinstance(getattr(Error, "MSG%03d" % n), str)
    ns = {}
    exec("from korvex.core.common import *", ns)
    assert {"Common", "function"} <= set(ns)

