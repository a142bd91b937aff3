"""The domestic order channel's codec, in plain Python, for the simulated order server.

Frames are a 50-byte header, the body and the end byte 0x0A. The header holds the message
code, the local time HHMMSSmmm, the sequence number (10 bytes, blank-filled), the function
code, the system code "API", the return code (7 bytes), the encode flag and 14 blanks, then
the body length in two bytes, high byte first. With encode flag "1" every body byte is rotated
one bit to the left on the wire.

Order requests ("200") carry 29 text fields, each followed by 0x01, as UTF-8. Reports ("300"
order reports, "301" match reports) are Big5 text fields separated by 0x01.

The foreign order channel frames the same way: requests ("210") carry 40 fields, reports are
"310" (order reports, 42 fields) and "311" (match reports, 33 fields).
"""

import struct
import time
from dataclasses import dataclass

HEADER_LENGTH = 50
END = b"\n"
HEAD_CONNECTING = 0x01
HEAD_CONNECTED = 0x02
HEAD_ALIVE = 0x13
HEAD_VIPMSG = 0x30
SEP = "\x01"

# The order request, in wire order, with each field's default.
SEND200_FIELDS = [
    ("exectype", ""), ("orderno", ""), ("productkind", ""), ("brokerid", ""),
    ("investoracno", ""), ("subact", ""), ("productid", ""), ("bs", ""), ("ordertype", ""),
    ("price", 0), ("orderqty", 0), ("ordercondition", ""), ("opencloseflag", ""), ("ae", ""),
    ("odrsrc", "s"), ("odrmedia", ""), ("order_src", "A"), ("infor_src", "999"), ("device", ""),
    ("flowgroup", ""), ("tradedate", ""), ("ip", ""), ("id", "N"), ("oridata", ""),
    ("signdata", ""), ("note", ""), ("op", ""), ("aeflag", "0"), ("loginid", ""),
]
UNSIGNED = ("oridata", "signdata")

REPORT300_FIELDS = [
    "tradeseq", "networkid", "orinetworkid", "exectype", "ordertime", "orderno", "productkind",
    "brokerid", "investoracno", "subact", "productid", "bs", "ordertype", "price", "orderqty",
    "ordercondition", "opencloseflag", "befsqty", "leavesqty", "statuscode", "orderstatus",
    "ordernoserialno", "orderreplyserialno", "ae", "odrsrc", "odrmedia", "order_src",
    "flowgroup", "tradedate", "acccountdate", "note", "op", "aeflag", "loginid", "sourcecode",
    "oriseq",
]

REPORT301_FIELDS = [
    "tradeseq", "networkid", "orinetworkid", "exectype", "matchtime", "orderno", "productkind",
    "brokerid", "investoracno", "subact", "productid", "bs", "matchprice", "matchqty",
    "opencloseflag", "befsqty", "leavesqty", "cumqty", "execid", "ae", "productid1", "bs1",
    "matchprice1", "matchqty1", "productid2", "bs2", "matchprice2", "matchqty2", "cuttype",
    "flowgroup", "tradedate", "accountdate",
]


def _request_values(fields):
    unknown = set(fields) - {name for name, _ in SEND200_FIELDS}
    if unknown:
        raise KeyError(sorted(unknown))
    return [(name, fields.get(name, default)) for name, default in SEND200_FIELDS]


def order_body(**fields):
    """The "200" body of a request whose fields differ from the defaults as given."""
    return b"".join(str(value).encode("utf-8") + b"\x01" for _, value in _request_values(fields))


def signed_text(**fields):
    """The text that is signed: every field but oridata and signdata, each with a blank."""
    return "".join(f"{value} " for name, value in _request_values(fields) if name not in UNSIGNED)


def read_order_body(body):
    """A "200" body as a dict of field texts."""
    parts = body.decode("utf-8").split(SEP)
    if len(parts) != len(SEND200_FIELDS) + 1 or parts[-1] != "":
        raise ValueError(f"order body has {len(parts) - 1} separators")
    return {name: text for (name, _), text in zip(SEND200_FIELDS, parts)}


def _rotate(frame, left):
    body = frame[HEADER_LENGTH:-1]
    if left:
        body = bytes(((b << 1) | (b >> 7)) & 0xFF for b in body)
    else:
        body = bytes(((b >> 1) | (b << 7)) & 0xFF for b in body)
    return frame[:HEADER_LENGTH] + body + frame[-1:]


def shift_left(frame):
    return _rotate(frame, True)


def shift_right(frame):
    return _rotate(frame, False)


def frame(function, seq, body, head=HEAD_VIPMSG, return_code="0000000", encode="1"):
    """A trade frame as the server sends it; shifted on the wire when `encode` is "1"."""
    now = time.time()
    stamp = time.strftime("%H%M%S", time.localtime(now)) + f"{int(now * 1000) % 1000:03d}"
    header = (bytes([head]) + stamp.encode() + seq.encode().ljust(10)[:10]
              + function.encode().ljust(3) + b"API" + return_code.encode().ljust(7)[:7]
              + encode.encode() + b" " * 14 + struct.pack(">H", len(body)))
    plain = header + body + END
    return shift_left(plain) if encode == "1" else plain


@dataclass
class TradeFrame:
    head: int
    time: bytes
    seq: bytes
    function: bytes
    systemcode: bytes
    returncode: bytes
    encode: bytes
    data: bytes
    length: int
    body: bytes       # after the shift is undone


def read_frame(raw):
    """Reads one whole frame, undoing the shift when its encode flag asks for it."""
    if len(raw) < HEADER_LENGTH + 1 or raw[-1:] != END:
        raise ValueError("not a whole frame")
    length = struct.unpack(">H", raw[48:50])[0]
    if len(raw) != HEADER_LENGTH + length + 1:
        raise ValueError(f"length field {length} does not match a frame of {len(raw)} bytes")
    plain = shift_right(raw) if raw[33:34] == b"1" else raw
    return TradeFrame(raw[0], raw[1:10], raw[10:20], raw[20:23], raw[23:26], raw[26:33],
                      raw[33:34], raw[34:48], length, plain[HEADER_LENGTH:-1])


def _report(names, values, trailing):
    unknown = set(values) - set(names)
    if unknown:
        raise KeyError(sorted(unknown))
    text = SEP.join(str(values.get(name, "")) for name in names)
    return (text + (SEP if trailing else "")).encode("big5")


def report300(trailing=False, **values):
    """A "300" order report body (Big5); unnamed fields are empty."""
    return _report(REPORT300_FIELDS, values, trailing)


def report301(trailing=False, **values):
    """A "301" match report body (Big5); unnamed fields are empty."""
    return _report(REPORT301_FIELDS, values, trailing)


def fields_of(body):
    """A received report body as the client reads it: Big5 text split at every 0x01."""
    return body.decode("big5").split(SEP)


# ---- the foreign order channel ---------------------------------------------------------------

LEGS = ["exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1",
         "symbol2", "maturitymonthyear2", "putorcall2", "strikeprice2", "side2"]

SEND210_FIELDS = (
    [("exectype", ""), ("orderno", ""), ("productkind", ""), ("brokerid", ""),
     ("investoracno", ""), ("subact", "")]
    + [(name, "") for name in LEGS]
    + [("bs", ""), ("ordertype", ""), ("price", 0), ("stopprice", 0), ("orderqty", 0),
       ("ordercondition", ""), ("opencloseflag", ""), ("ae", ""), ("odrsrc", "s"),
       ("odrmedia", ""), ("order_src", "A"), ("infor_src", "999"), ("device", ""),
       ("pricebase", ""), ("tradedate", ""), ("ip", ""), ("id", "N"), ("oridata", ""),
       ("signdata", ""), ("note", ""), ("op", ""), ("aeflag", "0"), ("loginid", "")])

REPORT310_FIELDS = (
    ["tradeseq", "networkid", "exectype", "ordertime", "orderno", "productkind", "brokerid",
     "investoracno", "subact"] + LEGS
    + ["bs", "ordertype", "price", "stopprice", "orderqty", "ordercondition", "opencloseflag",
       "befsqty", "leavesqty", "cumqty", "statuscode", "orderstatus", "ae", "odrsrc",
       "odrmedia", "order_src", "tradedate", "pricebase", "note", "op", "aeflag", "loginid"])

REPORT311_FIELDS = (
    ["tradeseq", "networkid", "exectype", "matchtime", "orderno", "productkind", "brokerid",
     "investoracno", "subact"] + LEGS
    + ["bs", "opencloseflag", "matchprice", "matchqty", "befsqty", "leavesqty", "cumqty", "ae",
       "exectranstype", "execid", "ordexecid", "tradedate", "pricebase"])


def _values(layout, fields):
    unknown = set(fields) - {name for name, _ in layout}
    if unknown:
        raise KeyError(sorted(unknown))
    return [(name, fields.get(name, default)) for name, default in layout]


def foreign_order_body(**fields):
    """The "210" body of a foreign request whose fields differ from the defaults as given."""
    return b"".join(str(value).encode("utf-8") + b"\x01"
                    for _, value in _values(SEND210_FIELDS, fields))


def foreign_signed_text(**fields):
    """The signed text of a foreign request: all but oridata and signdata, each with a blank."""
    return "".join(f"{value} " for name, value in _values(SEND210_FIELDS, fields)
                   if name not in UNSIGNED)


def read_foreign_order_body(body):
    """A "210" body as a dict of field texts."""
    parts = body.decode("utf-8").split(SEP)
    if len(parts) != len(SEND210_FIELDS) + 1 or parts[-1] != "":
        raise ValueError(f"foreign order body has {len(parts) - 1} separators")
    return {name: text for (name, _), text in zip(SEND210_FIELDS, parts)}


def report310(trailing=False, **values):
    """A "310" foreign order report body (Big5); unnamed fields are empty."""
    return _report(REPORT310_FIELDS, values, trailing)


def report311(trailing=False, **values):
    """A "311" foreign match report body (Big5); unnamed fields are empty."""
    return _report(REPORT311_FIELDS, values, trailing)
