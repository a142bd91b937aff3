"""Writes the seed corpus of every fuzz target into a folder, one subfolder per target, from the
simulated broker's own codecs (sim/, which never imports korvex): the frames, reports and
certificate files the tests use. Usage: python3 fuzz/make_seeds.py OUT_DIR"""

import base64
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from sim import broker, certs, quote, stock, trade, wire  # noqa: E402

TRADE = ["TXFA4", "090001", "17000.5", "2", "120"]
BOOK = ["TXFA4", "090001"] + ["17000", "1"] * 5 + ["17001", "2"] * 5


def domestic_quote_frames():
    return [
        quote.reply_piece("21", TRADE), quote.reply_piece("51"),
        quote.reply_piece("X021", ["MXFAX4", "3", "5", "4"]), quote.reply_piece("55"),
        quote.reply_piece("22", BOOK), quote.reply_piece("26", ["TXFA4", "090001", "17000"]),
        quote.reply_piece("15", ["IDX01", "1", "2"]), quote.reply_piece("X010", ["TXFA4"]),
        quote.push_frame([("21", TRADE), ("51", TRADE), ("52", BOOK)]),
        quote.push_frame([("25", ["TXFA4", "1", "17100", "16900"]), "57"]),
    ]


def foreign_quote_frames():
    contract = quote.contract_block("CME", "ES", "202703", "", "", "100", "1")
    levels = [v for level in range(1, 11) for v in (f"45{level:02}.25", str(level))]
    blocks = {"P1": ["120", "4501.25", "3", "093001"], "P2": levels, "P3": levels,
              "P4": ["4500.5", "7", "4501", "8"], "P5": ["4510", "4490.75"],
              "P6": ["4495", "4505"], "P7": ["4499", "4502.5"]}
    every = [quote.kind_block(code, fields) for code, fields in blocks.items()]
    package = quote.foreign_package(contract, every)
    return [
        quote.foreign_frame(quote.FHEAD_QUERY, [package, quote.FOREIGN_END]),
        quote.foreign_frame(quote.FHEAD_REAL, [package]),
        quote.foreign_frame(quote.FHEAD_REAL, [quote.foreign_package(
            quote.contract_block("SGX", "CN", "202701", "13000", "P", "x", "1"), every[:1])]),
    ]


def big5_with_bar():
    """A character whose Big5 form ends in 0x7C, the byte of "|"."""
    for code in range(0x4E00, 0x9FFF):
        try:
            b = chr(code).encode("big5")
        except UnicodeEncodeError:
            continue
        if len(b) == 2 and b[1] == 0x7C:
            return chr(code)
    raise RuntimeError("no Big5 character ends in 0x7C")


def stock_frames():
    base = ["2330", "台積電", "24", "1", "580", "638", "522", "1000"]
    tick = ["2330", "093001", "581.5", "3", "12000", "581", "582"]
    odd = ["2330", big5_with_bar() + "電", "24"]
    return [
        stock.reply([("1", base)]), stock.reply([("6", tick), ("27", tick)]),
        stock.push([("1", odd), ("10", ["IX0001", "093001", "17250.33"])]),
        stock.push([("12", tick)]), stock.frame(stock.REAL, stock.body([("10", tick)]) + b"|10\x01\xff\xff"),
    ]


def report_frames():
    new = dict(exectype="0", orderno="N1", orderqty="5", leavesqty="5", ordercondition="R",
               investoracno="1234567", statuscode="0000")
    return [
        trade.frame("300", "0001", trade.report300(**new)),
        trade.frame("301", "0001", trade.report301(exectype="1", orderno="N1", execid="X1",
                                                   matchqty="2", leavesqty="3", cumqty="2")),
        trade.frame("300", "0002", trade.report300(**dict(new, exectype="4", befsqty="3",
                                                         leavesqty="0")), encode="0"),
        trade.frame("300", "0003", trade.report300(**dict(new, exectype="8", statuscode="9948"))),
        trade.frame("310", "0004", trade.report310(exectype="0", orderno="F1", orderqty="10",
                                                   leavesqty="10", cumqty="0")),
        trade.frame("311", "0004", trade.report311(exectype="1", orderno="F1", execid="Y1",
                                                   matchqty="4", leavesqty="6", cumqty="4")),
        trade.frame("310", "0005", trade.report310(exectype="5", orderno="F1", leavesqty="2",
                                                   cumqty="4"), encode="0"),
    ]


def write(out, target, name, data):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def main(out):
    out = pathlib.Path(out)
    streams = {"quote": domestic_quote_frames(), "foreign_quote": foreign_quote_frames(),
               "stock": stock_frames(), "reports": report_frames()}
    for target, frames in streams.items():
        for i, f in enumerate(frames):
            write(out, target, f"frame{i}", f)
        write(out, target, "all", b"".join(frames))
    alive = wire.trade_alive(wire.stamp())
    everything = [f for frames in streams.values() for f in frames] + [alive]
    joined = b"".join(everything)
    for choice in (0, 85, 170, 255):
        write(out, "frames", f"stream{choice}", bytes([choice]) + joined)
        write(out, "frames", f"cut{choice}", bytes([choice]) + joined[:-1])
    # One channel's frames with its end byte expected (0x0A at 85, 0xAA at 170), whole and with
    # a first length field one byte long.
    for choice, frames in ((85, streams["quote"] + streams["reports"] + [alive]),
                           (170, streams["stock"])):
        first = frames[0]
        false = first[:48] + wire.length_bytes(wire.body_length(first) + 1) + first[50:]
        write(out, "frames", f"channel{choice}", bytes([choice]) + b"".join(frames))
        write(out, "frames", f"false{choice}", bytes([choice]) + false + b"".join(frames[1:]))
    for i, (status, reason) in enumerate(((401, "帳號或密碼錯誤"), (400, "bad request"))):
        reply = broker.refusal(reason, status)
        write(out, "status_text", f"refusal{i}", (status - 100).to_bytes(2, "big") + reply.body)
    page = (b'<!DOCTYPE HTML><html><head><title>t</title></head><body><!-- c --><p>Bad &amp; '
            b'&#x55;&#20013;</p><script>x()</script><style>p {}</style></body></html>')
    for i, body in enumerate((b'{"message": "busy\n\ttry later"}', b"<html>\r\n</html>",
                              b"\xff\xfe not utf-8", b"", page)):
        write(out, "status_text", f"body{i}", b"\x01\xf4" + body)
    with tempfile.TemporaryDirectory() as tmp:
        c = certs.make(tmp)
        for user in (c.rsa, c.ec):
            der = certs.openssl("x509", "-in", user.cert, "-outform", "DER")
            name = user.cert.stem
            write(out, "certificate", f"{name}.der", b"\0" + der)
            write(out, "certificate", f"{name}.b64", b"\1" + base64.b64encode(der))
            write(out, "pkcs12", f"{name}.p12", b"\0" + user.p12.read_bytes())
            plain = pathlib.Path(tmp) / f"{name}-plain.p12"
            certs.openssl("pkcs12", "-export", "-nomac", "-keypbe", "NONE", "-certpbe", "NONE",
                          "-inkey", user.key, "-in", user.cert, "-certfile", c.ca,
                          "-passout", "pass:", "-out", plain)
            write(out, "pkcs12", plain.name, b"\1" + plain.read_bytes())
        ed = certs.openssl("x509", "-in", c.ed25519_cert, "-outform", "DER")
        write(out, "certificate", "ed25519.der", b"\0" + ed)
        for p12, choice in ((c.no_key_p12, 0), (c.empty_password_p12, 1), (c.legacy_p12, 0)):
            if p12 is not None:
                write(out, "pkcs12", p12.name, bytes([choice]) + p12.read_bytes())


if __name__ == "__main__":
    main(sys.argv[1])
