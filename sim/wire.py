"""The simulated broker's frame codec: every channel's frames, built and read in plain Python.

A frame is a 50-byte header, the body and one end byte. Byte 0 is the message code, bytes 1-9
the local time stamp HHMMSSmmm, bytes 48-49 the body length (high byte first on a
little-endian host, low byte first otherwise). The trade channel's connect and service frames
travel with every body byte rotated one bit left; the header and the end byte are never
touched. Stock-quote frames end in 0xAA, the others in 0x0A.
"""
import datetime
import struct
import sys
from collections import namedtuple

HEADER_LENGTH = 50
END_LENGTH = 1
END = b"\x0a"
STOCK_END = b"\xaa"
SPLIT = b"\x01"

# Trade and futures-quote codes.
CONNECTING = b"\x01"
CONNECTED = b"\x02"
ALIVE = b"\x13"
MSG = b"\x11"
VIPMSG = b"0"
# Futures-quote request and push codes.
REG_ITEM, UNREG_ITEM, HEAD_REAL, HEAD_QUERY = b" ", b"!", b"#", b"$"
FREG_ITEM, FUNREG_ITEM, FHEAD_REAL, FHEAD_QUERY = b"P", b"Q", b"R", b"S"
# Stock-quote codes.
STOCK_CONNECTING, STOCK_CONNECTED, STOCK_ALIVE = b"\xa1", b"\xa2", b"\xa3"
STOCK_REG, STOCK_UNREG, STOCK_QUERY, STOCK_REPLY, STOCK_REAL = (
    b"\xa4", b"\xa5", b"\xa6", b"\xa7", b"\xa8")

TradeHeader = namedtuple(
    "TradeHeader",
    "head messagetime seq function systemcode returncode encode data length")
QuoteHeader = namedtuple("QuoteHeader", "head messagetime oldseq newseq userid length")
StockHeader = namedtuple(
    "StockHeader", "head messagetime oldseq newseq userid transcode ordersrc length")
Frame = namedtuple("Frame", "header body end")


# ---- envelope ----------------------------------------------------------------------------

def stamp(when=None):
    """Nine digits HHMMSSmmm of a local time (now by default); milliseconds cut."""
    when = when or datetime.datetime.now()
    return ("%02d%02d%02d%03d" % (when.hour, when.minute, when.second,
                                  when.microsecond // 1000)).encode("ascii")


def length_bytes(n):
    if not 0 <= n <= 0xFFFF:
        raise ValueError("body of %d bytes does not fit the length field" % n)
    hi, lo = n >> 8, n & 0xFF
    return bytes([hi, lo]) if sys.byteorder == "little" else bytes([lo, hi])


def body_length(frame):
    a, b = frame[HEADER_LENGTH - 2], frame[HEADER_LENGTH - 1]
    return a * 256 + b if sys.byteorder == "little" else a + b * 256


def fixed(value, width):
    """A fixed-width field: cut to `width` bytes or filled with 0x00."""
    return value[:width].ljust(width, b"\x00")


def padded(text, chars):
    """Text padded with spaces to `chars` characters, then UTF-8."""
    return text.ljust(chars).encode("utf-8")


def cut_frames(buffer):
    """Splits whole frames off the front of `buffer`: (frames, rest)."""
    frames = []
    while len(buffer) > HEADER_LENGTH:
        size = HEADER_LENGTH + body_length(buffer) + END_LENGTH
        if len(buffer) < size:
            break
        frames.append(bytes(buffer[:size]))
        buffer = buffer[size:]
    return frames, bytes(buffer)


def big5_writable(text):
    """Whether Big5 can write `text`: the stock channel's bodies and the order reports are
    Big5, so what they would carry and Big5 cannot write is refused instead."""
    try:
        text.encode("big5")
    except UnicodeEncodeError:
        return False
    return True


def split(frame):
    """Header bytes, body bytes and end byte of one whole frame."""
    n = body_length(frame)
    if len(frame) != HEADER_LENGTH + n + END_LENGTH:
        raise ValueError("frame of %d bytes, header says body %d" % (len(frame), n))
    return Frame(frame[:HEADER_LENGTH], frame[HEADER_LENGTH:-1], frame[-1:])


# ---- trade body transform ----------------------------------------------------------------

def _rotate(frame, left):
    frame = bytes(frame)
    body = frame[HEADER_LENGTH:-1]
    if left:
        body = bytes(((b << 1) | (b >> 7)) & 0xFF for b in body)
    else:
        body = bytes(((b >> 1) | (b << 7)) & 0xFF for b in body)
    return frame[:HEADER_LENGTH] + body + frame[-1:] if len(frame) > HEADER_LENGTH else frame


def shift_left(frame):
    return _rotate(frame, True)


def shift_right(frame):
    return _rotate(frame, False)


# ---- trade channel -----------------------------------------------------------------------

def _trade(head, time, seq, function, systemcode, encode, body):
    return (head + time + fixed(seq, 10) + fixed(function, 3) + fixed(systemcode, 3)
            + b"0000000" + encode + b" " * 14 + length_bytes(len(body)) + body + END)


def trade_connecting(userid, time, transformed=True):
    """Login frame (transformed unless asked for the plain one); `userid` is bytes."""
    f = _trade(CONNECTING, time, b"0".ljust(10), b"   ", b"API", b"1", userid)
    return shift_left(f) if transformed else f


def trade_alive(time):
    return _trade(ALIVE, time, time + b" ", b"   ", b"API", b"0", b"")


def trade_msg(function, seq, body, time):
    """Plain service frame; `function` text, `seq` and `body` bytes."""
    return _trade(VIPMSG, time, seq.ljust(10), padded(function, 3), b"API", b"1", body)


def trade_push(function, seq, body, head=VIPMSG, encode=b"1", time=None):
    """A server frame of the trade channel (report, reply, acknowledgement) around the plain
    `body`, transformed when `encode` is "1"."""
    f = _trade(head, time or stamp(), seq.ljust(10), padded(function, 3), b"API", encode, body)
    return shift_left(f) if encode == b"1" else f


def read_trade_header(frame):
    return TradeHeader(*struct.unpack("c9s10s3s3s7sc14s", frame[:48]), body_length(frame))


def read_trade(frame):
    """Header and plain body of a received trade frame (undoing the transform when its
    encode flag says "1")."""
    header = read_trade_header(frame)
    if header.encode == b"1":
        frame = shift_right(frame)
    return header, split(frame).body


# ---- futures-quote channel ---------------------------------------------------------------

def _quote(head, time, userid, body):
    return (head + time + b" " * 18 + fixed(padded(userid, 20), 20)
            + length_bytes(len(body)) + body + END)


def quote_connecting(userid, time):
    return _quote(CONNECTING, time, userid, b"")


def quote_alive(userid, time):
    return _quote(ALIVE, time, userid, b"")


def quote_data(userid, head, kind, productkind, productid, time):
    body = padded(kind, 2) + padded(productkind, 1) + padded(productid, 20)
    return _quote(head, time, userid, body)


def quote_joined(userid, head, fields, time):
    """Request whose body is the text fields joined by 0x01."""
    return _quote(head, time, userid, SPLIT.join(f.encode("utf-8") for f in fields))


def quote_msg(systemcode, function, body, time):
    """Service frame of a quote channel: the trade layout, plain, head 0x11."""
    return _trade(MSG, time, time + b" ", padded(function, 3), padded(systemcode, 3), b"0", body)


def read_quote_header(frame):
    return QuoteHeader(*struct.unpack("c9s9s9s20s2s", frame[:HEADER_LENGTH]))


def quote_push(head, body, userid="", time=None):
    """A server frame of the futures-quote channel (reply or push) around `body`."""
    return _quote(head, time or stamp(), userid, body)


# ---- stock-quote channel -----------------------------------------------------------------

def _stock(head, time, userid, body):
    return (head + time + b" " * 18 + fixed(padded(userid, 18), 18) + b"  "
            + length_bytes(len(body)) + body + STOCK_END)


def stock_connecting(userid, time):
    return _stock(STOCK_CONNECTING, time, userid, b"")


def stock_alive(userid, time):
    return _stock(STOCK_ALIVE, time, userid, b"")


def stock_data(userid, head, transcode, product_id, time):
    return _stock(head, time, userid, transcode + b"  " + padded(product_id, 20))


def read_stock_header(frame):
    return StockHeader(*struct.unpack("c9s9s9s18s1s1s2s", frame[:HEADER_LENGTH]))


def stock_push(head, body, userid="", time=None):
    """A server frame of the stock-quote channel around `body`."""
    return _stock(head, time or stamp(), userid, body)
