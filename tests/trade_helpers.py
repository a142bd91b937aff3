"""What the trading client tests share: the fixtures of a logged-in facade with one trading
client against the simulated order server, with its callbacks recorded; a session that cannot
write, a test certificate, the messages of a log; and the checks both trading clients pass
alike, each run by both clients' tests with their own values."""

import base64
import sys

import pytest

from korvex.core.error import Error
from sim import certs, trade
from sim.broker import USERID, Broker
from sim.http import Reply
from sim.order_server import OrderServer, reject_frame

from facade_helpers import Session
from helpers import Recorder, at_once, server_fixture

OWN = "1234567"          # ordering allowed
BARRED = "7654321"       # ordering not allowed
OTHER = "1111111"        # a third account of the user, ordering allowed


def boom(*_):
    raise RuntimeError("boom")


def messages(lines):
    """Log entries without their time stamps."""
    return [line.split(" ", 2)[2] for line in lines]


class TradeSession(Session):
    """A logged-in facade and one of its trading clients, with every callback recorded.

    Subclasses name the client's facade attribute (`name`) and how a test order is made
    (`order_of`)."""

    name = None
    order_of = None

    def __init__(self, facade, workdir, broker, server):
        super().__init__(facade, workdir)
        self.broker, self.server = broker, server
        self.client = getattr(facade, self.name)

    def login(self, **kw):
        c = self.client
        c.on_connected, c.on_disonnected = Recorder(), Recorder()
        c.on_reply, c.on_match = Recorder(), Recorder()
        result = super().login(self.broker, **kw)
        assert result.ok, result
        return result

    def online(self, subscriptions=3):
        """Logs in and waits until every account is subscribed."""
        self.login()
        self.client._linkwell.reconnect_interval = 0.2
        self.server.wait_subscriptions(subscriptions)
        assert self.client.on_connected.wait()

    def sent(self, n):
        return [r.fields for r in self.server.wait_requests(n)]

    def placed(self, **fields):
        """Places an order and waits for its new-order report; the kept record."""
        before = len(self.client.on_reply.calls)
        result = self.client.order(type(self).order_of(**fields))
        assert result.issend, result
        return self.client.on_reply.wait(before + 1)[-1]

    def client_log(self):
        """Logs out and returns the lines of the client's log."""
        self.k.logout()
        return self.log_lines(f"{self.name}.txt")


class BrokenSocket:
    """Stands in for the session while its writes fail."""

    connected = True

    class socket:
        @staticmethod
        def sendall(frame):
            raise OSError("broken pipe")


@pytest.fixture(scope="module")
def cert(tmp_path_factory):
    return certs.make(tmp_path_factory.mktemp("certs"))


def trade_fixtures(key, trader_class):
    """The fixtures `server`, `broker` and `trader` of one trading client's tests: a started
    simulated order server; a broker whose `key` order port is that server, with the third
    account OTHER; and a `trader_class` session on a new facade, logged out after the test."""

    @pytest.fixture(name="broker")
    def broker_fixture(server):
        with Broker(ports={key: server.port}) as b:
            b.profile["accounts"].append({"company": "F002000", "actno": OTHER, "signid": USERID,
                                          "alloworder": True, "groupno": "03"})
            yield b

    @pytest.fixture(name="trader")
    def trader_fixture(workdir, broker, server):
        from korvex.korvex import Korvex

        t = trader_class(Korvex(), workdir, broker, server)
        yield t
        t.k.logout()

    return server_fixture(OrderServer), broker_fixture, trader_fixture


# ---- checks both trading clients pass ------------------------------------------------------

def check_refusals_before_start(client, workdir, order, replace, protocol, query):
    """A new client, never started: its initial state, and every request refused; `query` is
    the report query tried."""
    c = client
    assert (c._usersettings, c._linkwell, c.logger, c._enabled) == (None, None, None, False)
    assert isinstance(c._replylogic, protocol)
    assert (c.last_disconnect_seconds, c.last_disconnect_status) == (0, False)
    assert (c.on_error, c.on_connected, c.on_disonnected, c.on_reply, c.on_match) == (None,) * 5
    assert c._callback(None) is None and c._callback(None, 1, "x") is None   # an unset callback
    refusal = (False, Error.MSG011)
    assert c.get_current_server() == refusal and c.get_server_list() == refusal
    assert c.set_sever_by_name("main") is None
    r = c.order(order)
    assert (r.issend, r.errorcode, r.errormsg, r.note) == (False, "MSG011", Error.MSG011, "")
    assert c.replace_order(replace).errorcode == "MSG011"
    q = getattr(c, query)(OWN, 1, "", "", "", "")
    assert (q.ok, q.error, q.data) == (False, Error.MSG011, None)
    c.close()
    assert not (workdir / "logs" / f"{type(c).__name__.lower()}.txt").exists()


def check_acknowledgement(trader, server):
    """The acknowledgement stores the sequence prefix and subscribes each account."""
    trader.online()
    assert server.connects == [USERID]
    subs = server.subscriptions
    assert [s.raw_body for s in subs] == [b"F002000\x01" + a.encode() + b"\x01\x01*"
                                          for a in (OWN, BARRED, OTHER)]
    assert [s.seq for s in subs] == ["123450001", "123450002", "123450003"]
    assert trader.client._replylogic._beginseq == "12345"
    assert trader.client.order(trader.order_of()).seq == "123450004"


def check_reconnect_with_new_prefix(trader, server, relay):
    """A reconnect is acknowledged again, with the new prefix, which starts the counter
    again."""
    trader.online()
    server.prefix = "67890ZZZZZ"
    server.drop()
    server.wait_subscriptions(6)
    c = trader.client
    c.on_connected.wait(2)
    assert c.on_disonnected.wait(1)
    assert [s.seq for s in server.subscriptions[3:]] == ["678900001", "678900002", "678900003"]
    assert c._replylogic._beginseq == "67890"
    # the first failure of the session is reported at once; "disconnected" is held back
    assert relay + "disconnected" not in trader.reports
    assert any(r.startswith(relay + "_linkwell_on_error -Exception ") for r in trader.reports)


def check_no_address(trader, broker, server, relay):
    """An entitled client without a server address does not connect."""
    broker.profile[trader.name + "_default_serverip"] = None
    trader.login()
    assert trader.reports.count(relay + "不允許連線") == 1
    assert trader.client.get_current_server() == (None, server.port)
    assert trader.client.order(trader.order_of()).errorcode == "MSG014"
    assert "不允許連線" in messages(trader.client_log())
    assert server.connects == []


def check_book_outlives_logout(trader, server, replace_class, after_logout=None):
    """The order book and the sequence counter outlive a log-out; `after_logout(client)` checks
    the client in between."""
    trader.online()
    kept = trader.placed()
    c = trader.client
    trader.k.logout()
    assert c._enabled is False and c._usersettings is None
    if after_logout:
        after_logout(c)
    trader.online(subscriptions=6)
    assert [s.seq for s in server.subscriptions[3:]] == ["123450005", "123450006", "123450007"]
    r = c.replace_order(replace_class(replacetype="4", actno=OWN, orderno=kept.orderno))
    assert (r.issend, r.seq) == (True, "123450008")


def check_day_trade_flag(trader, daytrade, flag, sent):
    trader.online()
    assert trader.client.order(trader.order_of(kelmark=daytrade, opencloseflag=flag)).issend
    assert trader.sent(1)[0]["opencloseflag"] == sent


def check_refused_while_disconnected(trader, server):
    trader.online()
    c = trader.client
    server.refuse()
    server.drop()
    c.on_disonnected.wait()
    r = c.order(trader.order_of(note="x"))
    assert (r.errorcode, r.errormsg, r.note) == ("MSG014", Error.MSG014, "x")
    assert server.requests == []


def check_sequence_that_does_not_fit(trader, server):
    """A sequence number that does not fit is refused, and spends nothing."""
    trader.online()
    c = trader.client
    c._replylogic._order_current_serial = 99999  # the next is 12345 + 100000: 11 characters
    r = c.order(trader.order_of())
    assert (r.issend, r.errorcode, r.seq) == (False, "MSG016", "")
    assert r.errormsg.startswith("orderSend -Exception ") and "10-byte" in r.errormsg
    assert c._replylogic._SeqData == {}
    c._replylogic._order_current_serial = 10
    assert c.order(trader.order_of()).issend
    assert server.wait_requests(1)[0].seq == "123450011"  # the refused one never went out


def check_orders_leave_in_number_order(trader, server, threads=8, each=50):
    """`threads` threads ordering at once, with the interpreter switching between them as often
    as it can: every order is sent and numbered once, and the server reads every frame whole,
    in the order of their sequence numbers."""
    trader.online()
    c = trader.client
    server.answer = lambda req: []   # no reports: only the frames are looked at
    switching = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        results = at_once(lambda: c.order(trader.order_of()), threads, each)
    finally:
        sys.setswitchinterval(switching)
    assert len(results) == threads * each and all(r.issend for r in results)
    numbers = sorted(int(r.seq) for r in results)
    assert len(set(numbers)) == len(numbers)
    read = server.wait_requests(threads * each)
    assert [int(r.seq) for r in read] == numbers
    # One request, so one body: a frame cut or mixed with another would differ.
    assert len({r.raw_body for r in read}) == 1 and read[0].fields


def check_quantity_not_whole(trader, replace_class):
    """An order or a reduction whose quantity is not a whole number is refused before it is
    numbered, naming the field; the order book is left as it was. A whole float goes out."""
    trader.online()
    c = trader.client
    kept = trader.placed()
    book = c._replylogic
    serial = book._order_current_serial
    results = [c.order(trader.order_of(orderqty=qty)) for qty in (1.5, "2", None)]
    results.append(c.replace_order(replace_class(replacetype="5", actno=OWN,
                                                 orderno=kept.orderno, orderqty=0.5)))
    for r in results:
        assert (r.issend, r.errorcode, r.seq) == (False, "MSG016", "")
        assert "'orderqty'" in r.errormsg and "whole number" in r.errormsg
        assert any(r.errormsg in text for text in trader.reports)
    assert book._order_current_serial == serial and len(book._SeqData) == 1
    assert (kept.orderstatus, kept.statuscode) == (type(book).ORDERED, type(book).ORDERED_CODE)
    assert len(trader.server.requests) == 1
    r = c.order(trader.order_of(orderqty=2.0))
    assert r.issend and int(r.seq) == int(kept.seq) + 1
    assert c.on_reply.wait(2)[1].nomatchqty == 2


# (field, value) of orders refused: nothing a price or a quantity could mean.
NOT_NUMBERS = [("price", None), ("price", "abc"), ("price", ""), ("price", float("nan")),
               ("price", float("inf")), ("price", float("-inf")), ("price", True),
               ("orderqty", True), ("orderqty", False)]


def check_values_not_numbers(trader, replace_class, more=()):
    """A price or quantity that is not a number is refused before it is numbered, naming the
    field and the value; so is a price change to one. `more` adds the client's own cases.
    Numbers go out as their text, and whole quantities go out as they are, zero and negatives
    included (the broker judges them)."""
    trader.online()
    c = trader.client
    kept = trader.placed()
    trader.server.answer = lambda req: []    # the wire fields are all that is looked at
    book = c._replylogic
    serial = book._order_current_serial
    cases = [(c.order, trader.order_of(**{name: value}), name, value)
             for name, value in [*NOT_NUMBERS, *more]]
    cases += [(c.replace_order, replace_class(replacetype="m", actno=OWN, orderno=kept.orderno,
                                              price=value), "price", value)
              for value in (None, "abc", float("nan"), True)]
    cases.append((c.replace_order, replace_class(replacetype="5", actno=OWN,
                                                 orderno=kept.orderno, orderqty=True),
                  "orderqty", True))
    for call, request, name, value in cases:
        r = call(request)
        assert (r.issend, r.errorcode, r.seq) == (False, "MSG016", ""), (name, value)
        assert f"'{name}' holds {value!r}," in r.errormsg, r.errormsg
    assert book._order_current_serial == serial and len(book._SeqData) == 1
    assert (kept.orderstatus, kept.statuscode) == (type(book).ORDERED, type(book).ORDERED_CODE)

    sent = [({"price": "20000.5"}, "20000.5", "2"), ({"price": 20000}, "20000", "2"),
            ({"orderqty": 0}, None, "0"), ({"orderqty": -1}, None, "-1")]
    for fields, _, _ in sent:
        assert c.order(trader.order_of(**fields)).issend, fields
    got = trader.sent(1 + len(sent))[1:]
    for (fields, price, qty), request in zip(sent, got):
        assert request["orderqty"] == qty and price in (None, request["price"]), request


def check_failed_write(trader, replace_class, protocol, cancel_error, reports):
    """A write that fails leaves the request booked; `cancel_error` is the amendment's errormsg
    and `reports` the last two texts on_error got."""
    trader.online()
    c = trader.client
    kept = trader.placed()
    session, c._linkwell = c._linkwell, BrokenSocket()
    try:
        r = c.order(trader.order_of())
        cancel = c.replace_order(replace_class(replacetype="4", actno=OWN, orderno=kept.orderno))
    finally:
        c._linkwell = session
    assert (r.issend, r.errorcode, r.errormsg, r.seq) == \
        (False, "MSG016", "orderSend -Exception broken pipe", "")
    assert c._replylogic._SeqData["123450005"].orderstatus == protocol.ORDERING  # spent, pending
    assert (cancel.issend, cancel.errormsg) == (False, cancel_error)
    assert kept.orderstatus == protocol.ORDERINGCANCEL
    assert trader.reports[-2:] == reports


def check_server_switch(trader, server, backup, relay, unknown):
    """With the servers "main" (`server`, connected) and "backup": each name of `unknown` is
    refused, "backup" is connected, acknowledged and logged, and the old connection retired."""
    c = trader.client
    assert c.get_current_server() == ("127.0.0.1", server.port)
    for name in unknown:
        before = len(trader.reports)
        assert c.set_sever_by_name(name) is False
        assert trader.reports[before:] == [relay + "不存在主機名稱"]
        assert c.get_current_server() == ("127.0.0.1", server.port)
    assert c.set_sever_by_name("backup") is True
    assert c.get_current_server() == ("127.0.0.1", backup.port)
    backup.wait_subscriptions(3)
    server.wait_for(lambda: not server.connections)  # the old connection is retired
    assert c._replylogic._beginseq == "55555"
    lines = messages(trader.client_log())
    i = lines.index(f"set_severbyname {unknown[0]} begin")
    assert lines[i:i + len(unknown) + 1] == [f"set_severbyname {name} begin"
                                             for name in [*unknown, "backup"]]
    assert lines.index(f"connecting to server 127.0.0.1 {backup.port}") < \
        lines.index("set_severbyname OK")


def signed_login(trader, broker, cert, checkmode):
    """Logs in with the test certificate and a check mode that signs, once the accounts are
    subscribed and on_connected came."""
    broker.profile["checkmode"] = checkmode
    trader.login(ca_path=str(cert.rsa.p12), ca_password=cert.password)
    trader.server.wait_subscriptions(3)
    trader.client.on_connected.wait()


def sign_failure(trader):
    """A new order signed with a wrong key password: refused, and the password never named."""
    c = trader.client
    c._usersettings.ca_password = "Zq9-not-it"
    r = c.order(trader.order_of())
    assert (r.issend, r.errorcode) == (False, "MSG016")
    assert r.errormsg.startswith("orderSend -sign error ")
    assert "Zq9-not-it" not in r.errormsg
    return r


def check_signature(sent, cert, tmp_path):
    """The request's signature verifies over its signed text with the test certificate."""
    der = tmp_path / "sig.der"
    der.write_bytes(base64.b64decode(sent["signdata"], validate=True))
    (tmp_path / "content").write_bytes(sent["oridata"].encode())
    assert certs.openssl_ok("cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-content",
                            tmp_path / "content", "-CAfile", cert.ca, "-purpose", "any",
                            "-out", "/dev/null")


def check_amendment_refusals(trader, replace_class, ordered_code, relay, more=()):
    """Amendments refused, in the order of the checks; `more` adds (request, text) cases."""
    trader.online()
    c = trader.client
    kept = trader.placed()
    pending = c.order(trader.order_of())  # booked, but no order number yet
    trader.server.wait_requests(2)
    r_ = replace_class
    cases = [
        (r_("4", OWN, "NOPE"), "委託單不存在"),
        (r_("X", OWN, "NOPE"), "委託單不存在"),  # looked up before the kind
        (r_("4", OWN, pending.seq), "委託單不存在"),
        (r_("4", OTHER, kept.orderno), "委託單不存在"),  # another account's order
        (r_("4", BARRED, kept.orderno), "不允許下單"),
        (r_("M", OWN, kept.orderno), "修改方式不正確"),
        (r_("0", OWN, kept.orderno), "修改方式不正確"),
        *[(r_(kind, OWN, kept.orderno), text) for kind, text in more],
    ]
    for obj, text in cases:
        r = c.replace_order(obj)
        assert (r.issend, r.errorcode, r.errormsg) == (False, "MSG016", text)
        assert trader.reports[-1] == relay + "replace_order - " + text
    assert len(trader.server.requests) == 2
    assert kept.statuscode == ordered_code


def check_two_fills(trader, server, kept, frame, match_class, **fields):
    """Two fills of the kept order, the first sent twice: each reaches on_reply (the kept
    record) and on_match once; `fields` complete the fill's report."""
    c = trader.client
    seq = kept.seq
    fill = dict(orderno=kept.orderno, investoracno=OWN, brokerid="F002000", bs="B",
                exectype="1", matchqty="1", leavesqty="1", cumqty="1", **fields)
    server.send(frame(seq, execid="E1", **fill),
                frame(seq, execid="E1", **fill),          # the same fill again: dropped
                frame(seq, execid="E2", **{**fill, "exectype": "2", "leavesqty": "0",
                                           "cumqty": "2"}))
    matches = c.on_match.wait(2)
    assert [m.matchseq for m in matches] == ["E1", "E2"]
    assert all(isinstance(m, match_class) for m in matches)
    assert c.on_reply.wait(3)[1:] == [kept, kept]


def check_fills_scripted_without_type_or_id(trader, server, frame, **fields):
    """Two fills of an order of 3 scripted with quantities only (no execution type, id or
    working quantity): the first leaves 2 working, the second completes the order, and the
    order's status follows each."""
    trader.online()
    c = trader.client
    kept = trader.placed(orderqty=3)
    fill = dict(orderno=kept.orderno, investoracno=OWN, brokerid="F002000", bs="B", **fields)
    states = []
    for n, (qty, before, cum) in enumerate([("1", "3", "1"), ("2", "2", "3")], 1):
        server.send(frame(kept.seq, matchqty=qty, befsqty=before, cumqty=cum, **fill))
        c.on_match.wait(n)
        states.append((kept.orderstatus, kept.matchqty, kept.nomatchqty))
    assert states == [("部份成交", 1, 2), ("完全成交", 3, 0)]


def check_amendments_after_a_fill(trader, server, frame, replace_class, **fields):
    """An order of 5 lots, a fill of 1 (`frame` with `fields` completing it), then a reduction
    by 1, a price change and a cancel, each answered by the server's own report: the order's
    record after each report, as (status code, filled, working, cancelled)."""
    trader.online()
    c = trader.client
    kept = trader.placed(orderqty=5)
    server.send(frame(kept.seq, execid="E1", orderno=kept.orderno, investoracno=OWN,
                      brokerid="F002000", bs="B", exectype="1", matchqty="1", leavesqty="4",
                      cumqty="1", **fields))
    c.on_match.wait()
    states = [(kept.statuscode, kept.matchqty, kept.nomatchqty, kept.delqty)]
    amend = dict(actno=OWN, orderno=kept.orderno)
    for n, obj in enumerate([replace_class(replacetype="5", orderqty=1, **amend),
                             replace_class(replacetype="m", price=19990, ordertype="L",
                                           ordercondition="R", **amend),
                             replace_class(replacetype="4", **amend)]):
        assert c.replace_order(obj).issend
        assert c.on_reply.wait(3 + n)[-1] is kept
        states.append((kept.statuscode, kept.matchqty, kept.nomatchqty, kept.delqty))
    p = type(c._replylogic)
    assert states == [(p.MATCHEDPART_CODE, 1, 4, 0), (p.ORDEREDDEL_CODE, 1, 3, 1),
                      (p.ORDEREDCHANGE_CODE, 1, 3, 1), (p.ORDEREDCANCEL_CODE, 1, 0, 4)]
    assert kept.orderqty == 5 and kept.orderstatus == p.ORDEREDCANCEL


def rejected(trader, server, message):
    """A new order the server rejects with `message`: the kept record on_reply got."""
    c = trader.client
    server.answer = lambda req: [reject_frame(req.seq, "E000123", message)]
    r = c.order(trader.order_of())
    rec = c.on_reply.wait()[0]
    assert rec.seq == r.seq and rec.statuscode == "9999"
    return rec


def check_bad_frames(trader, server, functions, reply):
    """Frames of the report `functions` that cannot be read (not Big5, too few fields, a function
    code or encode flag that is not UTF-8) cost only themselves: the `reply` frame after them is
    delivered, each failure reported."""
    c = trader.client
    c.on_error = Recorder()
    plain = trade.frame(functions[0], "", b"x", encode="0")
    server.send(trade.frame(functions[0], "", b"\xff\xfe"),           # not Big5
                trade.frame(functions[1], "", "a\x01b".encode()),      # too few fields
                plain[:20] + b"\xff" + plain[21:],                     # function code
                plain[:33] + b"\xff" + plain[34:],                     # encode flag
                reply("", exectype="0", orderno="D1", investoracno=OWN))
    assert c.on_reply.wait()[0].orderno == "D1"
    errors = c.on_error.calls      # the frames before the reply have all been handled
    assert len(errors) == 4
    assert all(e.startswith("linkwell_on_message -Exception ") for e in errors)


def check_failing_on_connected(trader, server, before):
    """An on_connected that raises after a reconnect: on_error gets the session's error and the
    exception (after `before` earlier texts), and the connect frame went out all the same."""
    c = trader.client
    c.on_connected = Recorder(action=boom)
    server.drop()
    errors = c.on_error.wait(before + 2)
    assert errors[before].startswith("_linkwell_on_error -Exception ")
    assert isinstance(errors[before + 1], RuntimeError) and str(errors[before + 1]) == "boom"
    server.wait_subscriptions(6)


def check_quiet_frames_logged(trader, relay, function):
    """After frames that give no callback: nothing reported, every frame logged, the other
    `function` with its fields and the rejection of an unknown sequence number."""
    assert [r for r in trader.reports if r.startswith(relay)] == []
    lines = messages(trader.client_log())
    assert sum(line.startswith("linkwell_on_message -function ") for line in lines) == 6
    assert f"linkwell_on_message -function b'{function}' reply ['x']" in lines
    assert any("rejection of unknown seq 999999999" in line for line in lines)


def reply_rows(trader, record_class, ordernos, price):
    """Logs in and queries order reports whose rows hold the orders `ordernos` at `price`: one
    record per row, its fields typed, an unknown key dropped. Then queries the fills; returns
    that result."""
    trader.login()
    c = trader.client
    q = c.query_reply(OWN, 50, "N1", "N9", "a&b c", "")
    assert (q.ok, q.error) == (True, "")
    assert [r.orderno for r in q.data] == ordernos
    rec = q.data[0]
    assert isinstance(rec, record_class) and rec.op == record_class().op
    assert (rec.price, rec.orderqty, rec.note) == (price, 2, None)
    assert not hasattr(rec, "extra")
    return c.query_match(actno=OWN, num_of_query=1, network_id_start="", network_id_end="",
                         begin_match_time="0900", end_match_time="1330")


def check_query_failures(trader, broker, relay, missing, failing, path, failing_prefix):
    """Logs in; then `missing`, a query whose row lacks a key, fails with the KeyError; an
    account the user does not have is refused; `failing`, the query of `path` whose reply
    fails, fails with its text (reported after `failing_prefix`), and with an exception for an
    object where an array belongs. Returns the results of `missing` and of the last `failing`."""
    trader.login()
    c = trader.client
    # a row without one of the keys: the exception object itself
    m = getattr(c, missing)(OWN, 1, "", "", "", "")
    assert (m.ok, m.data) == (False, None) and isinstance(m.error, KeyError)
    assert trader.reports[-1] == relay + missing + " - Exception " + str(m.error)
    # an account the user does not have
    q = c.query_reply("9999999", 1, "", "", "", "")
    assert (q.ok, q.error, q.data) == (False, Error.MSG005, None)
    assert trader.reports[-1] == relay + "query_reply - " + Error.MSG005
    # a failed reply
    broker.failures[path] = Reply.text("busy", 503)
    f = getattr(c, failing)(OWN, 1, "", "", "", "")
    assert not f.ok and f.data is None and isinstance(f.error, str) and f.error
    assert trader.reports[-1] == relay + failing_prefix + f.error
    # an object where an array belongs, and an empty array
    broker.failures[path] = Reply.json({"brokerid": "x"})
    f = getattr(c, failing)(OWN, 1, "", "", "", "")
    assert not f.ok and isinstance(f.error, Exception)
    return m, f


def check_queries_sent_and_logged(trader, broker, kind, match_labels):
    """The targets and begin lines of query_reply(OWN, 50, "N1", "N9", "a&b c", "") and
    query_match(OWN, 1, "", "", "0900", "1330"); `kind` starts the paths ("D", "F") and
    `match_labels` name the match query's times in its begin line."""
    targets = [r.target for r in broker.requests_to(f"/{kind}OrderReply")]
    assert targets == [f"/Tavor_webapi/{kind}OrderReply?investorNo=1234567&maxcount=50"
                       "&networkid_st=N1&networkid_ed=N9&begin_order_time=a%26b%20c"
                       "&end_order_time="]
    assert broker.requests_to(f"/{kind}MatchReply")[0].target.endswith(
        "&beginMatchTime=0900&endMatchTime=1330")
    lines = messages(trader.client_log())
    assert ("query_reply actno1234567 num_of_query50 network_id_startN1 network_id_endN9"
            " begin_order_timea&b c end_order_time begin") in lines
    begin, end = match_labels
    assert ("query_match actno1234567 num_of_query1 network_id_start network_id_end"
            f" {begin}0900 {end}1330 begin") in lines


def check_budget_shared_with_orders(trader, broker, path):
    """Orders and queries spend one request budget; `path` is the reply query's."""
    broker.profile[trader.name + "_limit_counts"] = 1
    trader.online()
    c = trader.client
    assert c.order(trader.order_of()).issend
    q = c.query_reply(OWN, 1, "", "", "", "")
    assert (q.ok, q.error) == (False, Error.MSG012)
    assert broker.requests_to(path) == []
