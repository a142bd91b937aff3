"""The domestic trading client through login, against the simulated order server and web API."""

import base64

import pytest

from korvex.core.error import Error
from korvex.trade.kelmark import Kelmark
from korvex.trade.mondrel import DMatchReply, DOrderObject, DOrderReply, DReplaceObject
from korvex.trade.ravik import Ravik
from sim import certs, trade
from sim.broker import USERID, Broker, server_row
from sim.http import Reply
from sim.order_server import OrderServer, match_frame, reject_frame, reply_frame

from facade_helpers import workdir  # noqa: F401
from helpers import Recorder
from trade_helpers import BrokenSocket, TradeSession, boom, cert, messages  # noqa: F401

OWN = "1234567"          # ordering allowed
BARRED = "7654321"       # ordering not allowed
OTHER = "1111111"        # a third account of the user, ordering allowed
RELAY = "kelmark_on_error "


def order_of(actno=OWN, **fields):
    values = dict(actno=actno, productid="TXFA7", bs="B", ordertype="L", price=20000,
                  orderqty=2, ordercondition="R", opencloseflag="0", note="n1")
    values.update(fields)
    return DOrderObject(**values)


@pytest.fixture
def server():
    with OrderServer() as s:
        yield s


@pytest.fixture
def broker(server):
    with Broker(ports={"kelmark": server.port}) as b:
        b.profile["accounts"].append({"company": "F002000", "actno": OTHER, "signid": USERID,
                                      "alloworder": True, "groupno": "03"})
        yield b


class Trader(TradeSession):
    """A logged-in facade and its domestic trading client."""

    name = "kelmark"
    order_of = staticmethod(order_of)

    @property
    def km(self):
        return self.client

    def kelmark_log(self):
        return self.client_log()


@pytest.fixture
def trader(workdir, broker, server):  # noqa: F811
    from korvex.korvex import Korvex

    t = Trader(Korvex(), workdir, broker, server)
    yield t
    t.k.logout()


# ---- set-up, servers, shutdown -------------------------------------------------------------

def test_new_client_refuses_everything_before_start(workdir):  # noqa: F811
    km = Kelmark()
    assert (km._usersettings, km._linkwell, km.logger, km._enabled) == (None, None, None, False)
    assert isinstance(km._replylogic, Ravik)
    assert (km.last_disconnect_seconds, km.last_disconnect_status) == (0, False)
    assert (km.on_error, km.on_connected, km.on_disonnected, km.on_reply, km.on_match) == (None,) * 5
    refusal = (False, Error.MSG011)
    assert km.get_current_server() == refusal and km.get_server_list() == refusal
    assert km.set_sever_by_name("main") is None
    r = km.order(order_of())
    assert (r.issend, r.errorcode, r.errormsg, r.note) == (False, "MSG011", Error.MSG011, "")
    assert km.replace_order(DReplaceObject()).errorcode == "MSG011"
    q = km.query_match(OWN, 1, "", "", "", "")
    assert (q.ok, q.error, q.data) == (False, Error.MSG011, None)
    km.close()
    assert not (workdir / "logs" / "kelmark.txt").exists()


def test_acknowledgement_stores_prefix_and_subscribes_each_account(trader, server):
    trader.online()
    assert server.connects == [USERID]
    subs = server.subscriptions
    assert [s.raw_body for s in subs] == [b"F002000\x01" + a.encode() + b"\x01\x01*"
                                          for a in (OWN, BARRED, OTHER)]
    assert [s.seq for s in subs] == ["123450001", "123450002", "123450003"]
    assert trader.km._replylogic._beginseq == "12345"
    assert trader.km.order(order_of()).seq == "123450004"


def test_reconnect_acknowledges_again_with_the_new_prefix(trader, server):
    trader.online()
    server.prefix = "67890ZZZZZ"
    server.drop()
    server.wait_subscriptions(6)
    km = trader.km
    km.on_connected.wait(2)
    assert km.on_disonnected.wait(1)
    assert [s.seq for s in server.subscriptions[3:]] == ["678900004", "678900005", "678900006"]
    assert km._replylogic._beginseq == "67890"
    # the first failure of the session is reported at once; "disconnected" is held back
    assert RELAY + "disconnected" not in trader.reports
    assert any(r.startswith(RELAY + "_linkwell_on_error -Exception ") for r in trader.reports)


def test_server_choice(trader, server, broker):
    with OrderServer(prefix="55555AAAAA") as backup:
        broker.profile["kelmark_server_list"].append(server_row("backup", "127.0.0.1", backup.port))
        trader.online()
        km = trader.km
        assert set(km.get_server_list()) == {"main", "backup"}
        assert km.get_current_server() == ("127.0.0.1", server.port)
        assert km.set_sever_by_name("nowhere") is False
        assert trader.reports[-1] == RELAY + "不存在主機名稱"
        assert km.get_current_server() == ("127.0.0.1", server.port)
        assert km.set_sever_by_name("backup") is True
        backup.wait_subscriptions(3)
        assert km.get_current_server() == ("127.0.0.1", backup.port)
        server.wait_for(lambda: not server.connections)  # the old connection is retired
        assert km._replylogic._beginseq == "55555"
        lines = messages(trader.kelmark_log())
    i = lines.index("set_severbyname nowhere begin")
    assert lines[i + 1] == "set_severbyname backup begin"
    assert lines.index(f"connecting to server 127.0.0.1 {backup.port}") < \
        lines.index("set_severbyname OK")


def test_entitled_client_without_address_does_not_connect(trader, broker, server):
    broker.profile["kelmark_default_serverip"] = None
    trader.login()
    assert trader.reports.count(RELAY + "不允許連線") == 1
    assert trader.km.get_current_server() == (None, server.port)
    assert trader.km.order(order_of()).errorcode == "MSG014"
    assert "不允許連線" in messages(trader.kelmark_log())
    assert server.connects == []


def test_client_without_entitlement(trader, broker, server):
    broker.profile["auth_kelmark"] = False
    trader.login()
    km = trader.km
    assert km._linkwell is not None and km._limmiter is not None and km.httpclient is not None
    assert km.get_current_server() == (False, Error.MSG011)
    assert km.set_sever_by_name("main") is None
    assert km.order(order_of()).errorcode == "MSG011"
    assert trader.reports[-3:] == [RELAY + Error.MSG011, RELAY + "不允許連線",
                                   RELAY + "order - " + Error.MSG011]
    assert server.connects == []


def test_book_and_counter_outlive_logout(trader, server):
    trader.online()
    kept = trader.placed()
    km = trader.km
    trader.k.logout()
    assert km._enabled is False and km._usersettings is None
    assert km.get_current_server() == (False, Error.MSG011)
    trader.online(subscriptions=6)
    assert [s.seq for s in server.subscriptions[3:]] == ["123450005", "123450006", "123450007"]
    r = km.replace_order(DReplaceObject(replacetype="4", actno=OWN, orderno=kept.orderno))
    assert (r.issend, r.seq) == (True, "123450008")


def test_second_start_retires_the_first_session(trader, server):
    trader.online()
    km = trader.km
    first = km._linkwell
    km.start()
    assert first.enabled is False and km._linkwell is not first
    server.wait_subscriptions(6)
    assert server.connects == [USERID, USERID]
    server.wait_for(lambda: len(server.connections) == 1)


# ---- new orders --------------------------------------------------------------------------

def test_new_order_on_the_wire_and_its_report(trader):
    trader.online()
    km = trader.km
    r = km.order(order_of(note="mine"))
    assert (r.issend, r.errorcode, r.errormsg, r.note, r.seq) == (True, "", "", "mine", "123450004")
    sent = trader.sent(1)[0]
    assert sent == {**sent, "exectype": "0", "orderno": "", "productkind": "F",
                    "brokerid": "F002000", "investoracno": OWN, "subact": "", "productid": "TXFA7",
                    "bs": "B", "ordertype": "L", "price": "20000", "orderqty": "2",
                    "ordercondition": "R", "opencloseflag": "0", "id": "N", "oridata": "",
                    "signdata": "", "note": "", "loginid": USERID}
    rec = km.on_reply.wait()[0]
    assert isinstance(rec, DOrderReply)
    assert (rec.orderno, rec.seq, rec.orderstatus, rec.statuscode) == \
        ("A0001", "123450004", Ravik.ORDERED, Ravik.ORDERED_CODE)
    assert km._replylogic._ordernoData["A0001"] is rec


@pytest.mark.parametrize("daytrade, flag, sent", [
    ("Y", "0", "2"), ("Y", "", "2"), ("y", "1", "1"), ("N", "1", "1"), ("", "", "")])
def test_day_trade_flag(trader, daytrade, flag, sent):
    trader.online()
    assert trader.km.order(order_of(kelmark=daytrade, opencloseflag=flag)).issend
    assert trader.sent(1)[0]["opencloseflag"] == sent


def test_order_refusals_in_their_order(trader, broker, server):
    broker.profile["kelmark_limit_counts"] = 4
    trader.online()
    km = trader.km
    cases = [  # (order, errorcode, errormsg, note)
        (order_of(BARRED, note="a"), "MSG016", "不允許下單", "a"),
        (order_of("9999999", note="b"), "MSG005", Error.MSG005, "b"),
        (order_of(productid="TXF\x01A7", note="c"), "MSG016", None, "c"),
        (order_of(bs="B\x1f", note="d"), "MSG016", None, "d"),
        (order_of(BARRED, note="e"), "MSG012", Error.MSG012, ""),  # budget of 4 spent
    ]
    for obj, code, text, note in cases:
        r = km.order(obj)
        assert (r.issend, r.errorcode, r.note, r.seq) == (False, code, note, "")
        if text is not None:
            assert r.errormsg == text
        assert trader.reports[-1] == RELAY + "order - " + r.errormsg
    # a field separator or control character is named, never sent
    assert "'productid'" in trader.reports[-3] and "'bs'" in trader.reports[-2]
    assert server.requests == []


def test_order_refused_while_disconnected(trader, server):
    trader.online()
    km = trader.km
    server.refuse()
    server.drop()
    km.on_disonnected.wait()
    r = km.order(order_of(note="x"))
    assert (r.errorcode, r.errormsg, r.note) == ("MSG014", Error.MSG014, "x")
    assert server.requests == []


def test_sequence_number_that_does_not_fit_is_refused(trader, server):
    trader.online()
    km = trader.km
    km._replylogic._order_current_serial = 99999  # the next is 12345 + 100000: 11 characters
    r = km.order(order_of())
    assert (r.issend, r.errorcode, r.seq) == (False, "MSG016", "")
    assert r.errormsg.startswith("orderSend -Exception ") and "10-byte" in r.errormsg
    assert km._replylogic._SeqData == {}
    km._replylogic._order_current_serial = 10
    assert km.order(order_of()).issend
    assert server.wait_requests(1)[0].seq == "123450011"  # the refused one never went out


def test_failed_write_leaves_the_request_booked(trader):
    trader.online()
    km = trader.km
    kept = trader.placed()
    session, km._linkwell = km._linkwell, BrokenSocket()
    try:
        r = km.order(order_of())
        cancel = km.replace_order(DReplaceObject(replacetype="4", actno=OWN, orderno=kept.orderno))
    finally:
        km._linkwell = session
    assert (r.issend, r.errorcode, r.errormsg, r.seq) == \
        (False, "MSG016", "orderSend -Exception broken pipe", "")
    assert km._replylogic._SeqData["123450005"].orderstatus == Ravik.ORDERING  # spent, pending
    assert (cancel.issend, cancel.errormsg) == (False, "replace_order -Exception broken pipe")
    assert kept.orderstatus == Ravik.ORDERINGCANCEL
    assert trader.reports[-2:] == [RELAY + "order - orderSend -Exception broken pipe",
                                   RELAY + "replace_order - replace_order -Exception broken pipe"]


def test_signed_order_and_signing_failure(trader, broker, cert, tmp_path):
    broker.profile["checkmode"] = "1"
    trader.login(ca_path=str(cert.rsa.p12), ca_password=cert.password)
    trader.server.wait_subscriptions(3)
    km = trader.km
    km.on_connected.wait()
    assert km.order(order_of()).issend
    sent = trader.sent(1)[0]
    assert sent["id"] == USERID
    assert sent["oridata"] == trade.signed_text(**{k: v for k, v in sent.items()
                                                   if k not in trade.UNSIGNED})
    der = tmp_path / "sig.der"
    der.write_bytes(base64.b64decode(sent["signdata"], validate=True))
    (tmp_path / "content").write_bytes(sent["oridata"].encode())
    assert certs.openssl_ok("cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-content",
                            tmp_path / "content", "-CAfile", cert.ca, "-purpose", "any",
                            "-out", "/dev/null")

    km._usersettings.ca_password = "Zq9-not-it"
    r = km.order(order_of())
    assert (r.issend, r.errorcode) == (False, "MSG016")
    assert r.errormsg.startswith("orderSend -sign error ")
    assert "Zq9-not-it" not in r.errormsg
    assert trader.reports[-1] == RELAY + "order - " + r.errormsg
    assert len(trader.server.requests) == 1
    assert r.errormsg in messages(trader.kelmark_log())


# ---- amendments ----------------------------------------------------------------------------

@pytest.mark.parametrize("kind, expected", [
    ("4", {"ordertype": "L", "price": "20000.0", "orderqty": "2", "ordercondition": "R"}),
    ("5", {"ordertype": "L", "price": "20000.0", "orderqty": "1", "ordercondition": "R"}),
    ("m", {"ordertype": "M", "price": "19990", "orderqty": "2", "ordercondition": "I"}),
])
def test_amendment_on_the_wire(trader, kind, expected):
    trader.online()
    kept = trader.placed(opencloseflag="1")
    r = trader.km.replace_order(DReplaceObject(replacetype=kind, actno=OWN, orderno=kept.orderno,
                                               ordertype="M", price=19990, orderqty=1,
                                               ordercondition="I", note="amend"))
    assert (r.issend, r.note, r.seq) == (True, "amend", "123450005")
    sent = trader.sent(2)[1]
    assert sent == {**sent, "exectype": kind, "orderno": kept.orderno, "productkind": "F",
                    "brokerid": "F002000", "investoracno": OWN, "productid": "TXFA7", "bs": "B",
                    "opencloseflag": "", "loginid": USERID, **expected}
    assert trader.km.on_reply.wait(2)[1] is kept


def test_amendment_refusals(trader):
    trader.online()
    km = trader.km
    kept = trader.placed()
    pending = km.order(order_of())  # booked, but no order number yet
    trader.server.wait_requests(2)
    cases = [
        (DReplaceObject("4", OWN, "NOPE"), "委託單不存在"),
        (DReplaceObject("X", OWN, "NOPE"), "委託單不存在"),  # looked up before the kind
        (DReplaceObject("4", OWN, pending.seq), "委託單不存在"),
        (DReplaceObject("4", OTHER, kept.orderno), "委託單不存在"),  # another account's order
        (DReplaceObject("4", BARRED, kept.orderno), "不允許下單"),
        (DReplaceObject("M", OWN, kept.orderno), "修改方式不正確"),
        (DReplaceObject("0", OWN, kept.orderno), "修改方式不正確"),
        (DReplaceObject("", OWN, kept.orderno), "修改方式不正確"),
    ]
    for obj, text in cases:
        r = km.replace_order(obj)
        assert (r.issend, r.errorcode, r.errormsg) == (False, "MSG016", text)
        assert trader.reports[-1] == RELAY + "replace_order - " + text
    assert len(trader.server.requests) == 2
    assert kept.statuscode == Ravik.ORDERED_CODE


# ---- reports -----------------------------------------------------------------------------

def test_reports_reach_the_callbacks(trader, server):
    trader.online()
    km = trader.km
    kept = trader.placed()
    seq = kept.seq
    fill = dict(orderno=kept.orderno, investoracno=OWN, brokerid="F002000", productid="TXFA7",
                bs="B", exectype="1", matchprice="20001", matchqty="1", leavesqty="1",
                cumqty="1")
    server.send(match_frame(seq, execid="E1", **fill),
                match_frame(seq, execid="E1", **fill),          # the same fill again: dropped
                match_frame(seq, execid="E2", **{**fill, "exectype": "2", "leavesqty": "0",
                                                 "cumqty": "2"}))
    matches = km.on_match.wait(2)
    assert [m.matchseq for m in matches] == ["E1", "E2"]
    assert all(isinstance(m, DMatchReply) for m in matches)
    assert km.on_reply.wait(3)[1:] == [kept, kept]
    assert (kept.matchqty, kept.orderstatus, kept.statuscode) == (2, Ravik.MATCHED,
                                                                  Ravik.MATCHED_CODE)


def test_report_frames_that_give_no_callback(trader, server):
    trader.online()
    km = trader.km
    kept = trader.placed()
    server.send(
        reply_frame("", exectype="0", orderno="B1", investoracno="0000000"),  # not the user's
        reject_frame(kept.seq, "0      ", "ok"),                              # return code 0
        reject_frame("999999999", "E000123", "no such order"),                # unknown: logged
        trade.frame("399", "", "x".encode("big5")),                           # other function
        trade.frame("300", "", b"", head=0x31),                               # other head
        reply_frame("", encode="0", exectype="0", orderno="C1", investoracno=OWN,
                    productid="中文"))                                         # plain body
    last = km.on_reply.wait(2)[1]
    assert (last.orderno, last.productid) == ("C1", "中文")
    assert km._replylogic._ordernoData["B1"].investoracno == "0000000"
    assert [r for r in trader.reports if r.startswith(RELAY)] == []
    lines = messages(trader.kelmark_log())
    assert sum(line.startswith("linkwell_on_message -function ") for line in lines) == 6
    assert "linkwell_on_message -function b'399' reply ['x']" in lines
    assert any("rejection of unknown seq 999999999" in line for line in lines)


def test_rejection_of_a_kept_order(trader, server):
    trader.online()
    km = trader.km
    server.answer = lambda req: [reject_frame(req.seq, "E000123", "餘額不足")]
    r = km.order(order_of())
    rec = km.on_reply.wait()[0]
    assert rec.seq == r.seq and rec.statuscode == "9999" and "餘額不足" in rec.orderstatus


def test_bad_frames_cost_only_themselves(trader, server):
    trader.online()
    km = trader.km
    km.on_error = Recorder()
    server.send(trade.frame("300", "", b"\xff\xfe"),           # not Big5
                trade.frame("301", "", "a\x01b".encode()),      # too few fields
                reply_frame("", exectype="0", orderno="D1", investoracno=OWN))
    assert km.on_reply.wait()[0].orderno == "D1"
    errors = km.on_error.wait(2)
    assert all(e.startswith("linkwell_on_message -Exception ") for e in errors)


def test_callback_failures(trader, server):
    trader.online()
    km = trader.km
    km.on_error = Recorder()
    km.on_reply = Recorder(action=boom)
    server.send(match_frame("", execid="Z1", orderno="Z", investoracno=OWN, exectype="1",
                            matchqty="1", leavesqty="1", cumqty="1"))
    assert km.on_error.wait() == ["linkwell_on_message -Exception boom"]
    assert km.on_match.calls == []

    km.on_connected = Recorder(action=boom)
    server.drop()
    errors = km.on_error.wait(3)
    assert errors[1].startswith("_linkwell_on_error -Exception ")
    assert isinstance(errors[2], RuntimeError) and str(errors[2]) == "boom"
    server.wait_subscriptions(6)  # the connect frame went out all the same


# ---- report queries -----------------------------------------------------------------------

ORDER_ROW = {"brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "ordertime": "09:00:01",
             "orderno": "A1", "subact": "", "productkind": "F", "productid": "TXFA7", "bs": "B",
             "ordertype": "L", "price": "20000", "orderqty": 2, "nomatchqty": 0, "matchqty": 2,
             "delqty": 0, "ordercondition": "R", "opencloseflag": "0", "ae": "", "odrsrc": "s",
             "odrmedia": "", "order_src": "A", "tradedate": "20270105", "note": None,
             "aeflag": "0", "loginid": USERID, "mdate": "2027-01-05 09:00:01",
             "orderstatus": "完全成交", "statuscode": "0004", "seq": "123450001",
             "rawstatus": "124", "extra": "ignored"}
MATCH_ROW = {"brokerid": "F002000", "investoracno": OWN, "networkid": "N1", "matchtime": "090002",
             "orderno": "A1", "subact": "", "productkind": "F", "productid": "TXFA7", "bs": "B",
             "matchprice": 20001.5, "matchqty": 2, "matchseq": "E1", "matchpricefoot1": 0,
             "matchpricefoot2": 0, "note": ""}


def test_query_rows_become_records(trader, broker):
    broker.reports["/DOrderReply"] = [ORDER_ROW, {**ORDER_ROW, "orderno": "A2"}]
    broker.reports["/DMatchReply"] = [MATCH_ROW]
    trader.login()
    km = trader.km
    q = km.query_reply(OWN, 50, "N1", "N9", "a&b c", "")
    assert (q.ok, q.error) == (True, "")
    assert [r.orderno for r in q.data] == ["A1", "A2"]
    rec = q.data[0]
    assert isinstance(rec, DOrderReply) and rec.op == DOrderReply().op
    assert (rec.price, rec.orderqty, rec.note) == ("20000", 2, None)
    assert not hasattr(rec, "extra")
    m = km.query_match(actno=OWN, num_of_query=1, network_id_start="", network_id_end="",
                       begin_match_time="0900", end_match_time="1330")
    assert m.ok and m.data[0].matchprice == 20001.5 and m.data[0].mdate == DMatchReply().mdate
    targets = [r.target for r in broker.requests_to("/DOrderReply")]
    assert targets == ["/Tavor_webapi/DOrderReply?investorNo=1234567&maxcount=50&networkid_st=N1"
                       "&networkid_ed=N9&begin_order_time=a%26b%20c&end_order_time="]
    assert broker.requests_to("/DMatchReply")[0].target.endswith(
        "&beginMatchTime=0900&endMatchTime=1330")
    lines = messages(trader.kelmark_log())
    assert ("query_reply actno1234567 num_of_query50 network_id_startN1 network_id_endN9"
            " begin_order_timea&b c end_order_time begin") in lines
    assert ("query_match actno1234567 num_of_query1 network_id_start network_id_end"
            " begin_match_time0900 end_match_time1330 begin") in lines


def test_query_failures(trader, broker):
    broker.reports["/DOrderReply"] = [{k: v for k, v in ORDER_ROW.items() if k != "rawstatus"}]
    trader.login()
    km = trader.km
    # a row without one of the keys: the exception object itself
    q = km.query_reply(OWN, 1, "", "", "", "")
    assert (q.ok, q.data) == (False, None) and isinstance(q.error, KeyError)
    assert trader.reports[-1] == RELAY + "query_reply - Exception " + str(q.error)
    # an account the user does not have
    q = km.query_reply("9999999", 1, "", "", "", "")
    assert (q.ok, q.error, q.data) == (False, Error.MSG005, None)
    assert trader.reports[-1] == RELAY + "query_reply - " + Error.MSG005
    # a failed reply
    broker.failures["/DMatchReply"] = Reply.text("busy", 503)
    m = km.query_match(OWN, 1, "", "", "", "")
    assert not m.ok and m.data is None and isinstance(m.error, str) and m.error
    assert trader.reports[-1] == RELAY + "query_match - Exception " + m.error
    # an object where an array belongs, and an empty array
    broker.failures["/DMatchReply"] = Reply.json({"brokerid": "x"})
    m = km.query_match(OWN, 1, "", "", "", "")
    assert not m.ok and isinstance(m.error, Exception)
    broker.failures["/DMatchReply"] = Reply.json([])
    m = km.query_match(OWN, 1, "", "", "", "")
    assert (m.ok, m.error, m.data) == (True, "", [])
    assert len(broker.requests_to("/DOrderReply")) == 1


def test_query_budget_is_shared_with_orders(trader, broker):
    broker.profile["kelmark_limit_counts"] = 1
    trader.online()
    km = trader.km
    assert km.order(order_of()).issend
    q = km.query_reply(OWN, 1, "", "", "", "")
    assert (q.ok, q.error) == (False, Error.MSG012)
    assert broker.requests_to("/DOrderReply") == []
