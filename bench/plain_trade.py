"""The reference of the order-path bench: the domestic trading client as an interpreted library
would write it, doing what Kelmark does for an unsigned order and for its reports.

An order: dataclass records, the same checks in the same order (enabled, the "begin" log line,
the per-minute budget with its trace line, connected, the account and its permission), the
request record filled field by field, then under the client's lock: the field checks, the
sequence number, the "200" frame (header, fields, body rotated one bit, end byte), the order
record booked, `sock.sendall` and the "data" log line, through a `logging.Logger` with a
`FileHandler`. Reports: a receive thread reads and cuts the frames, restores and decodes each
body, logs it, applies it to the book and calls `on_reply` (and `on_match` for a fill).
"""
import contextlib
import logging
import math
import os
import socket
import struct
import threading
import time
from dataclasses import dataclass

HEADER_LENGTH = 50
END = b"\n"
SEP = "\x01"
HEAD_CONNECTING, HEAD_CONNECTED, HEAD_VIPMSG = 0x01, 0x02, 0x30
ORDERING, ORDERED, MATCHED, MATCHEDPART = "委託中", "委託成功", "完全成交", "部份成交"


@dataclass
class DOrderObject:
    actno: str = ""
    subactno: str = ""
    productid: str = ""
    bs: str = ""
    ordertype: str = ""
    price: float = 0
    orderqty: int = 0
    ordercondition: str = ""
    opencloseflag: str = ""
    kelmark: str = ""
    note: str = ""


@dataclass
class DOrderResponse:
    issend: bool = False
    errorcode: str = ""
    errormsg: str = ""
    note: str = ""
    seq: str = ""


@dataclass
class Send200:
    exectype: str = ""
    orderno: str = ""
    productkind: str = ""
    brokerid: str = ""
    investoracno: str = ""
    subact: str = ""
    productid: str = ""
    bs: str = ""
    ordertype: str = ""
    price: float = 0
    orderqty: float = 0
    ordercondition: str = ""
    opencloseflag: str = ""
    ae: str = ""
    odrsrc: str = "s"
    odrmedia: str = ""
    order_src: str = "A"
    infor_src: str = "999"
    device: str = ""
    flowgroup: str = ""
    tradedate: str = ""
    ip: str = ""
    id: str = "N"
    oridata: str = ""
    signdata: str = ""
    note: str = ""
    op: str = ""
    aeflag: str = "0"
    loginid: str = ""


SEND200_FIELDS = list(Send200.__dataclass_fields__)


@dataclass
class DOrderReply:
    brokerid: str = ""
    investoracno: str = ""
    networkid: str = ""
    ordertime: str = ""
    orderno: str = ""
    subact: str = ""
    productkind: str = ""
    productid: str = ""
    bs: str = ""
    ordertype: str = ""
    price: float = 0
    orderqty: int = 0
    nomatchqty: int = 0
    matchqty: int = 0
    delqty: int = 0
    ordercondition: str = ""
    opencloseflag: str = ""
    ae: str = ""
    odrsrc: str = ""
    odrmedia: str = ""
    order_src: str = ""
    tradedate: str = ""
    note: str = ""
    op: str = ""
    aeflag: str = ""
    loginid: str = ""
    mdate: str = ""
    orderstatus: str = ""
    statuscode: str = ""
    seq: str = ""
    rawstatus: str = ""


@dataclass
class DMatchReply:
    brokerid: str = ""
    investoracno: str = ""
    networkid: str = ""
    matchtime: str = ""
    orderno: str = ""
    subact: str = ""
    productkind: str = ""
    productid: str = ""
    bs: str = ""
    matchprice: float = 0
    matchqty: int = 0
    matchseq: str = ""
    matchpricefoot1: float = 0
    matchpricefoot2: float = 0
    note: str = ""
    mdate: str = ""


REPORT300 = ["tradeseq", "networkid", "orinetworkid", "exectype", "ordertime", "orderno",
             "productkind", "brokerid", "investoracno", "subact", "productid", "bs", "ordertype",
             "price", "orderqty", "ordercondition", "opencloseflag", "befsqty", "leavesqty",
             "statuscode", "orderstatus", "ordernoserialno", "orderreplyserialno", "ae", "odrsrc",
             "odrmedia", "order_src", "flowgroup", "tradedate", "acccountdate", "note", "op",
             "aeflag", "loginid", "sourcecode", "oriseq"]
REPORT301 = ["tradeseq", "networkid", "orinetworkid", "exectype", "matchtime", "orderno",
             "productkind", "brokerid", "investoracno", "subact", "productid", "bs", "matchprice",
             "matchqty", "opencloseflag", "befsqty", "leavesqty", "cumqty", "execid", "ae",
             "productid1", "bs1", "matchprice1", "matchqty1", "productid2", "bs2", "matchprice2",
             "matchqty2", "cuttype", "flowgroup", "tradedate", "accountdate"]
REPLY_BOTH = ["orderno", "ordertime", "networkid", "opencloseflag", "ordertype", "ordercondition",
              "orderqty", "price", "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "op",
              "aeflag", "loginid"]
MATCH_FIELDS = [("brokerid", "brokerid"), ("investoracno", "investoracno"),
                ("networkid", "networkid"), ("matchtime", "matchtime"), ("orderno", "orderno"),
                ("subact", "subact"), ("productkind", "productkind"), ("productid", "productid"),
                ("bs", "bs"), ("matchprice", "matchprice"), ("matchqty", "matchqty"),
                ("matchseq", "execid"), ("matchpricefoot1", "matchprice1"),
                ("matchpricefoot2", "matchprice2")]


class Report:
    """A received report: its fields by name, read from the values by position."""

    def __init__(self, names, values):
        for name, value in zip(names, values):
            setattr(self, name, value)


@dataclass
class Account:
    company: str
    actno: str
    alloworder: bool = True


class Limiter:
    """The per-minute request budget, with its trace line on standard output."""

    def __init__(self, countm_max):
        self._Countm_MAX = countm_max
        self._minute_MAX = 60000
        self._Countm = 0
        self._start_time = None

    def check_count_by_minute(self):
        if self._Countm_MAX == 0:
            return True
        now = time.time() * 1000
        if self._start_time is None or now - self._start_time > self._minute_MAX - 1 \
                or now < self._start_time:
            self._start_time, self._Countm, elapsed = now, 0, 0
        else:
            elapsed = now - self._start_time
        if not self._Countm < self._Countm_MAX:
            return False
        self._Countm += 1
        self.onTracem(f"ms : {elapsed} count = {self._Countm}")
        return True

    def onTracem(self, message):
        print(message)


def product_kind(productid):
    digits = 0
    for c in reversed(productid):
        if not c.isdigit():
            break
        digits += 1
    return "O" if digits >= 3 else "F"


def stamp():
    now = time.time()
    return time.strftime("%H%M%S", time.localtime(now)) + f"{int(now * 1000) % 1000:03d}"


def shifted(frame):
    """The frame with its body rotated one bit to the left, as written on the wire."""
    body = frame[HEADER_LENGTH:-1]
    return frame[:HEADER_LENGTH] + bytes(((b << 1) | (b >> 7)) & 0xFF for b in body) + frame[-1:]


def unshifted(frame):
    body = frame[HEADER_LENGTH:-1]
    return frame[:HEADER_LENGTH] + bytes(((b >> 1) | (b << 7)) & 0xFF for b in body) + frame[-1:]


def request_frame(function, seq, body, time_text=None):
    """(plain, sent) of a numbered request."""
    header = (bytes([HEAD_VIPMSG]) + (time_text or stamp()).encode() + seq.encode().ljust(10)
              + function.encode().ljust(3) + b"API" + b"0000000" + b"1" + b" " * 14
              + struct.pack(">H", len(body)))
    plain = header + body + END
    return plain, shifted(plain)


def number_text(value):
    """str() of a request field."""
    return str(value)


def order_body(record):
    return "".join(number_text(getattr(record, name)) + SEP for name in SEND200_FIELDS) \
        .encode("utf-8")


def file_logger(path, name):
    logger = logging.getLogger(name)
    logger.propagate = False
    logger.setLevel(logging.INFO)
    handler = logging.FileHandler(path, encoding="utf-8")
    handler.setFormatter(logging.Formatter("%(asctime)s.%(msecs)03d %(message)s",
                                           "%Y-%m-%d %H:%M:%S"))
    logger.addHandler(handler)
    return logger


class PlainTradeClient:
    def __init__(self, userid, accounts, log_path, limit=0):
        self.userid = userid
        self.accounts = accounts
        self.enabled = True
        self.connected = False
        self.limiter = Limiter(limit)
        self.logger = file_logger(log_path, "plain-" + userid)
        self.lock = threading.Lock()
        self.serial = 0
        self.beginseq = ""
        self.seq_data, self.orderno_data, self.networkid_data, self.match_data = {}, {}, {}, {}
        self.on_reply = None
        self.on_match = None
        self.sock = None
        self._acknowledged = threading.Event()

    # ---- connection -----------------------------------------------------------------------
    def connect(self, host, port):
        self.sock = socket.create_connection((host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        body = self.userid.encode("utf-8")
        header = (bytes([HEAD_CONNECTING]) + stamp().encode() + b"0".ljust(10) + b"   " + b"API"
                  + b"0000000" + b"1" + b" " * 14 + struct.pack(">H", len(body)))
        self.sock.sendall(shifted(header + body + END))
        threading.Thread(target=self._receive, daemon=True).start()
        if not self._acknowledged.wait(10):
            raise RuntimeError("the order server did not acknowledge")
        self.connected = True

    def close(self):
        self.enabled = self.connected = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        for handler in list(self.logger.handlers):
            self.logger.removeHandler(handler)
            handler.close()

    # ---- orders ---------------------------------------------------------------------------
    def _refuse(self, result, code, text):
        result.errorcode, result.errormsg = code, text
        return result

    def order(self, obj):
        result = DOrderResponse()
        if not self.enabled:
            return self._refuse(result, "MSG011", "not enabled")
        self.logger.info(f"order {obj} begin")
        if not self.limiter.check_count_by_minute():
            return self._refuse(result, "MSG012", "over budget")
        result.note = obj.note
        if not self.connected:
            return self._refuse(result, "MSG014", "not connected")
        account = self.accounts.get(obj.actno)
        if account is None:
            return self._refuse(result, "MSG005", "no account")
        if account.alloworder is False:
            return self._refuse(result, "MSG016", "not allowed")
        rec = self.request(obj, account)
        try:
            result.seq = self._send(rec)
            result.issend = True
        except Exception as e:  # noqa: BLE001 - a failed send is a result, as in the library
            self.logger.info(f"orderSend -Exception {e}")
            return self._refuse(result, "MSG016", f"orderSend -Exception {e}")
        return result

    def request(self, obj, account):
        """The "200" request of a new order, filled field by field."""
        rec = Send200()
        rec.exectype = "0"
        rec.orderno = ""
        rec.productkind = product_kind(obj.productid)
        rec.brokerid = account.company
        rec.investoracno = obj.actno
        rec.subact = obj.subactno
        rec.productid = obj.productid
        rec.bs = obj.bs
        rec.ordertype = obj.ordertype
        rec.price = obj.price
        rec.orderqty = obj.orderqty
        rec.ordercondition = obj.ordercondition
        rec.opencloseflag = "2" if obj.kelmark == "Y" else obj.opencloseflag
        rec.loginid = self.userid
        return rec

    def _send(self, rec):
        with self.lock:
            for name in SEND200_FIELDS:
                text = str(getattr(rec, name))
                if any(ord(c) < 0x20 for c in text):
                    raise ValueError(f"field '{name}' contains a control character")
            qty = rec.orderqty
            if isinstance(qty, bool) or not (isinstance(qty, int) or (
                    isinstance(qty, float) and math.isfinite(qty) and qty.is_integer())):
                raise ValueError(f"field 'orderqty' holds {qty!r}, not a whole number")
            self.serial += 1
            seq = f"{self.beginseq}{self.serial:04d}"
            if len(seq) > 10:
                raise ValueError(f"sequence number {seq} does not fit the 10-byte header field")
            plain, sent = request_frame("200", seq, order_body(rec))
            self._book(rec, seq)
            try:
                self.sock.sendall(sent)
            finally:
                self.logger.info(f"order -seq {seq} data {plain!r}")
        return seq

    def _book(self, request, seq):
        now = time.time()
        rec = DOrderReply()
        rec.seq = seq
        rec.ordertime = time.strftime("%H:%M:%S", time.localtime(now))
        rec.mdate = time.strftime("%Y/%m/%d %H:%M:%S", time.localtime(now))
        for name in ("orderno", "productkind", "brokerid", "investoracno", "subact", "productid",
                     "bs", "ordertype", "price", "orderqty", "ordercondition", "opencloseflag"):
            setattr(rec, name, getattr(request, name))
        rec.matchqty = rec.nomatchqty = rec.delqty = 0
        rec.statuscode = "0000"
        rec.orderstatus = ORDERING
        rec.ae, rec.odrmedia, rec.order_src = request.ae, request.odrmedia, request.order_src
        rec.tradedate = time.strftime("%Y/%m/%d", time.localtime(now))
        rec.op, rec.aeflag, rec.loginid, rec.note = (request.op, request.aeflag, request.loginid,
                                                     request.note)
        rec.rawstatus = "S"
        self.seq_data[seq] = rec

    # ---- reports --------------------------------------------------------------------------
    def _receive(self):
        rest = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            rest += data
            while len(rest) >= HEADER_LENGTH + 1:
                size = HEADER_LENGTH + struct.unpack(">H", rest[48:50])[0] + 1
                if len(rest) < size:
                    break
                frame, rest = rest[:size], rest[size:]
                try:
                    self._frame(frame)
                except Exception as e:  # noqa: BLE001 - one bad frame costs only itself
                    self.logger.info(f"linkwell_on_message -Exception {e}")

    def _frame(self, frame):
        if frame[0] == HEAD_CONNECTED:
            self.beginseq = frame[10:15].decode("utf-8")
            self._acknowledged.set()
            return
        if frame[0] != HEAD_VIPMSG:
            return
        plain = unshifted(frame) if frame[33:34] == b"1" else frame
        fields = plain[HEADER_LENGTH:-1].decode("big5").split(SEP)
        function = frame[20:23]
        self.logger.info(f"linkwell_on_message -function {function!r} reply {fields!r}")
        seq = frame[10:20].decode("utf-8")
        if function == b"300":
            rec = self._parse_reply(Report(REPORT300, fields), seq)
            if rec.investoracno in self.accounts and self.on_reply:
                self.on_reply(rec)
        elif function == b"301":
            pair = self._parse_match(Report(REPORT301, fields), seq)
            if pair is None or pair[0].investoracno not in self.accounts:
                return
            if self.on_reply:
                self.on_reply(pair[0])
            if self.on_match:
                self.on_match(pair[1])

    def _find(self, key, orderno):
        rec = self.seq_data.get(key) if key else None
        if rec is None and orderno:
            rec = self.orderno_data.get(orderno)
        return rec

    def _parse_reply(self, r, seq):
        rec = self._find(r.oriseq, r.orderno)
        leaves = int(float(r.leavesqty))
        if rec is None:
            rec = DOrderReply()
            for name in ("productkind", "brokerid", "investoracno", "subact", "productid", "bs"):
                setattr(rec, name, getattr(r, name))
            rec.seq = seq
            self.seq_data[seq.strip()] = rec
        if r.exectype == "0":
            rec.nomatchqty = leaves
            rec.orderstatus, rec.statuscode = ORDERED, "0000"
            rec.rawstatus += "O"
            if r.orinetworkid:
                self.networkid_data[r.orinetworkid] = rec
            if r.orderno:
                self.orderno_data[r.orderno] = rec
        for name in REPLY_BOTH:
            setattr(rec, name, getattr(r, name))
        rec.opencloseflag = r.opencloseflag.strip()
        rec.mdate = time.strftime("%Y/%m/%d %H:%M:%S")
        return rec

    def _parse_match(self, r, seq):
        if r.execid and r.execid in self.match_data:
            return None
        stamp_text = time.strftime("%Y/%m/%d %H:%M:%S")
        match = DMatchReply()
        for to, source in MATCH_FIELDS:
            setattr(match, to, getattr(r, source))
        match.mdate = stamp_text
        rec = self._find(seq.strip(), r.orderno)
        filled = int(float(r.matchqty))
        if rec is None:
            rec = DOrderReply()
            self.seq_data[seq.strip()] = rec
        rec.orderno, rec.tradedate, rec.mdate, rec.networkid = (r.orderno, r.tradedate,
                                                                stamp_text, r.networkid)
        rec.matchqty += filled
        rec.nomatchqty = max(rec.nomatchqty - filled, 0)
        rec.orderstatus, rec.statuscode = ((MATCHED, "0004") if rec.nomatchqty == 0
                                           else (MATCHEDPART, "0003"))
        rec.rawstatus += "M"
        if r.execid:
            self.match_data[r.execid] = match
        return rec, match


def silenced():
    """Standard output to the null device while a block runs: both clients print the budget's
    trace line on each order."""
    return contextlib.redirect_stdout(open(os.devnull, "w"))
