"""What both trading clients do alike, each behaviour once, run over the table of the two
clients (trading_clients.py): a failure names the client."""

import sys
import threading

import pytest

from korvex.core.error import Error
from sim import trade
from sim.broker import server_row
from sim.http import Reply
from sim.order_server import OrderServer, reject_frame

import trade_helpers as shared
from facade_helpers import workdir  # noqa: F401
from helpers import WAIT, Recorder, too_long_for_its_frame
from trade_helpers import OWN, boom, cert, messages  # noqa: F401
from trading_clients import CLIENTS, REFUSED, trading_fixtures

REPORT_PATHS = ("/DOrderReply", "/DMatchReply", "/FOrderReply", "/FMatchReply")

client, server, broker, trader = trading_fixtures(*CLIENTS)


def test_new_client_refuses_everything_before_start(client, workdir):  # noqa: F811
    shared.check_refusals_before_start(client.cls(), workdir, client.trader.order_of(),
                                       client.replace(), client.protocol, client.refused_query)


# ---- set-up and shutdown -------------------------------------------------------------------

def test_acknowledgement_stores_prefix_and_subscribes_each_account(trader, server):
    shared.check_acknowledgement(trader, server)


def test_reconnect_acknowledges_again_with_the_new_prefix(client, trader, server):
    shared.check_reconnect_with_new_prefix(trader, server, client.relay)


def test_entitled_client_without_address_does_not_connect(client, trader, broker, server):
    shared.check_no_address(trader, broker, server, client.relay)


def test_book_and_counter_outlive_logout(client, trader, server):
    shared.check_book_outlives_logout(trader, server, client.replace, client.after_logout)


# ---- servers -------------------------------------------------------------------------------

def test_server_choice(client, trader, server, broker):
    with OrderServer(prefix="55555AAAAA") as backup:
        broker.profile[f"{client}_server_list"].append(server_row("backup", "127.0.0.1",
                                                                  backup.port))
        trader.online()
        c = trader.client
        assert c.get_server_list() is getattr(c._usersettings, f"{client}_server_list")
        assert set(c.get_server_list()) == {"main", "backup"}
        # an absent name, and one that differs from a listed name in case only
        shared.check_server_switch(trader, server, backup, client.relay, ("nowhere", "Backup"))


def test_client_without_entitlement(client, trader, broker, server):
    broker.profile[f"auth_{client}"] = False
    trader.login()
    c = trader.client
    assert c._linkwell is not None and c._limmiter is not None and c.httpclient is not None
    assert c.get_current_server() == REFUSED and c.get_server_list() == REFUSED
    assert c.set_sever_by_name("main") is None
    assert c.order(trader.order_of()).errorcode == "MSG011"
    assert c.query_match(OWN, 1, "", "", "", "").error == Error.MSG011
    assert trader.reports[-5:] == [client.relay + text for text in (
        Error.MSG011, Error.MSG011, "不允許連線", client.order_report + Error.MSG011,
        "query_match - Exception " + Error.MSG011)]
    c.on_error = None
    client.quiet_server_calls(c, server)
    assert server.connects == [] and not any(broker.requests_to(p) for p in REPORT_PATHS)


# ---- new orders ----------------------------------------------------------------------------

# Each client's own cases: parametrizing `client` here sets the row the fixtures use.
@pytest.mark.parametrize("client, daytrade, flag, sent", [
    pytest.param(row, *case, id=f"{row}-{case}")
    for row in CLIENTS for case in row.day_trades])
def test_day_trade_flag(client, trader, daytrade, flag, sent):
    shared.check_day_trade_flag(trader, daytrade, flag, sent)


def test_new_order_on_the_wire_and_its_report(client, trader):
    trader.online()
    c = trader.client
    obj = trader.order_of(note="mine", **client.new_order)
    r = c.order(obj)
    assert (r.issend, r.errorcode, r.errormsg, r.note, r.seq) == \
        (True, "", "", "mine", "123450004")
    assert trader.sent(1)[0] == client.sent_new
    rec = c.on_reply.wait()[0]
    assert isinstance(rec, client.reply_class)
    p = client.statuses
    assert (rec.orderno, rec.seq, rec.orderstatus, rec.statuscode, rec.nomatchqty) == \
        (client.letter + "0001", client.confirmed_seq, p.ORDERED, p.ORDERED_CODE, 2)
    assert c._replylogic._ordernoData[rec.orderno] is rec
    lines = messages(trader.client_log())
    assert f"order {obj} begin" in lines
    assert any(line.startswith("order -seq 123450004 data b'0") for line in lines)


def test_order_refusals_in_their_order(client, trader, broker, server):
    broker.profile[f"{client}_limit_counts"] = 4
    trader.online()
    c = trader.client
    for fields, code, text, note, named in client.order_refusals:
        r = c.order(trader.order_of(**fields))
        assert (r.issend, r.errorcode, r.note, r.seq) == (False, code, note, ""), fields
        if text is not None:
            assert r.errormsg == text
            assert trader.reports[-1] == client.relay + client.order_report + text
        else:  # a field separator or control character, named, never sent
            assert r.errormsg.startswith("orderSend -Exception ") and f"'{named}'" in r.errormsg
            assert trader.reports[-1] == client.relay + client.order_failure_report + r.errormsg
    assert server.requests == [] and c._replylogic._SeqData == {}


def test_signed_requests_and_signing_failures(client, trader, broker, cert, tmp_path):
    shared.signed_login(trader, broker, cert, client.checkmode)
    c = trader.client
    kept = trader.placed()
    sent = trader.sent(1)[0]
    assert sent["id"] == client.signer
    assert sent["oridata"] == client.signed_text(
        **{k: v for k, v in sent.items() if k not in trade.UNSIGNED})
    shared.check_signature(sent, cert, tmp_path)
    assert c.replace_order(client.replace("4", OWN, kept.orderno)).issend
    assert trader.sent(2)[1]["id"] == client.signer

    r = shared.sign_failure(trader)
    assert trader.reports[-1] == client.relay + client.order_failure_report + r.errormsg
    a = c.replace_order(client.replace("4", OWN, kept.orderno))
    assert a.errormsg.startswith("replace_order -sign error ")
    assert trader.reports[-1] == client.relay + "replace_order - " + a.errormsg
    assert len(trader.server.requests) == 2
    lines = messages(trader.client_log())
    assert r.errormsg in lines and a.errormsg in lines


def test_order_refused_while_disconnected(trader, server):
    shared.check_refused_while_disconnected(trader, server)


def test_sequence_number_that_does_not_fit_is_refused(trader, server):
    shared.check_sequence_that_does_not_fit(trader, server)


def test_orders_from_several_threads_leave_in_number_order(trader, server):
    shared.check_orders_leave_in_number_order(trader, server)


def test_quantity_that_is_not_a_whole_number_is_refused(client, trader):
    shared.check_quantity_not_whole(trader, client.replace)


def test_lots_a_report_could_not_carry_back_are_refused(client, trader):
    """Quantities beyond 2**53 lots, which a broker holding them as a double would report
    rounded (2**63 - 1 comes back as 2**63, beyond 64 bits), are refused before they are
    numbered, saying why; 2**53 lots go out and their report comes back."""
    trader.online()
    c = trader.client
    kept = trader.placed()
    book = c._replylogic
    serial = book._order_current_serial
    results = [(c.order(trader.order_of(orderqty=qty)), qty)
               for qty in (2**63 - 1, 2**53 + 1, -2**53 - 1, 2.0**60)]
    results.append((c.replace_order(client.replace(replacetype="5", actno=OWN,
                                                   orderno=kept.orderno, orderqty=2**63 - 1)),
                    2**63 - 1))
    for r, qty in results:
        assert (r.issend, r.errorcode, r.seq) == (False, "MSG016", ""), qty
        assert f"'orderqty' holds {qty!r}, " in r.errormsg, r.errormsg
        assert "at most 9007199254740992 lots" in r.errormsg, r.errormsg
    assert book._order_current_serial == serial and len(trader.server.requests) == 1
    big = trader.placed(orderqty=2**53)
    assert (big.orderqty, big.nomatchqty, big.statuscode) == (2**53, 2**53, "0000")


@pytest.mark.parametrize("amending, given, sent, short", [
    (False, "subactno", "subact", "S"), (True, "ordertype", "ordertype", "M")],
    ids=["order", "amendment"])
def test_a_text_too_long_for_its_frame_is_named(client, trader, amending, given, sent, short):
    """Refused before it is numbered, naming the field whose text makes the frame's body too
    long and what the frame carries: the next request goes out under the number the refused
    one would have had. Its errormsg and report are those of a failed write (the table's, which
    end in "broken pipe") with this failure's text."""
    trader.online()
    c = trader.client
    if amending:
        kept = trader.placed(**client.amended_order)
        prefix, report = client.failed_cancel, client.failed_reports[1]

        def request(text):
            return c.replace_order(client.replace(
                replacetype="m", actno=OWN, orderno=kept.orderno,
                **{**client.amendment, given: text}))
    else:
        prefix, report = "orderSend -Exception broken pipe", client.failed_reports[0]

        def request(text):
            return c.order(trader.order_of(**client.new_order, **{given: text}))

    refused = request("S" * 70000)
    last_report = trader.reports[-1]
    after = request(short)
    n = 2 if amending else 1
    assert (after.issend, after.seq) == (True, f"12345000{3 + n}")
    fields = trader.sent(n)[-1]
    assert fields[sent] == short and len(trader.server.requests) == n
    # every field and its separator, as the broker read them, with the long text in place
    body = sum(len(v.encode()) + 1 for v in fields.values()) - len(short) + 70000
    text = too_long_for_its_frame(given, body)  # named as the order's record calls it
    assert (refused.issend, refused.errorcode, refused.errormsg, refused.seq) == \
        (False, "MSG016", prefix.replace("broken pipe", text), "")
    assert last_report == report.replace("broken pipe", text)


def test_a_body_the_length_field_just_counts_goes_out(client, trader):
    """An order whose body is exactly what the frame's length field counts (65,535 bytes) goes
    out whole; one byte more is refused, naming the field."""
    trader.online()
    trader.server.answer = lambda request: []   # a report would echo the text: no room
    c = trader.client

    def order(subact):
        return c.order(trader.order_of(**client.new_order, subactno=subact))

    assert order("S").issend
    # every field and its separator, as the broker read them, but the one-letter text
    rest = sum(len(v.encode()) + 1 for v in trader.sent(1)[-1].values()) - 1
    fits = order("S" * (65535 - rest))
    assert fits.issend, fits
    assert trader.sent(2)[-1]["subact"] == "S" * (65535 - rest)
    refused = order("S" * (65536 - rest))
    assert (refused.issend, refused.errorcode) == (False, "MSG016")
    assert too_long_for_its_frame("subactno", 65536) in refused.errormsg, refused.errormsg


def test_price_or_quantity_that_is_not_a_number_is_refused(client, trader):
    shared.check_values_not_numbers(trader, client.replace, more=client.not_numbers)


def test_failed_write_leaves_the_request_booked(client, trader):
    shared.check_failed_write(trader, client.replace, client.statuses, client.failed_cancel,
                              list(client.failed_reports))


class CallingBack:
    """A stand-in for a client's protocol object whose order_send first makes another order on
    the same client, as an application's replacement might."""

    def __init__(self, real, again):
        self._real, self._again, self.inner = real, again, []

    def __getattr__(self, name):
        return getattr(self._real, name)

    def order_send(self, request):
        self.inner.append(self._again())
        return self._real.order_send(request)


def test_a_request_made_while_its_own_thread_writes_another_is_refused(trader):
    trader.online()
    c = trader.client
    real = c._replylogic
    stand_in = c._replylogic = CallingBack(real, lambda: c.order(trader.order_of(note="inner")))
    results = []
    outer = threading.Thread(target=lambda: results.append(c.order(trader.order_of())),
                             daemon=True)
    try:
        outer.start()
        outer.join(WAIT)    # the thread must not wait for the lock it holds
    finally:
        c._replylogic = real
    assert results and results[0].issend
    [inner] = stand_in.inner
    assert (inner.issend, inner.errorcode, inner.seq) == (False, "MSG016", "")
    assert "same thread" in inner.errormsg
    assert c.order(trader.order_of()).issend   # the lock was let go
    assert [r.seq for r in trader.server.wait_requests(2)] == [results[0].seq, "123450005"]


def test_interpreter_code_of_an_order_runs_before_its_write_begins(trader):
    """No interpreter code runs while a thread writes an order (the interpreter could hand its
    lock to another thread there, which would then wait for the write): an order made from each
    piece of interpreter code that an order runs is written, never refused as one made while the
    same thread writes another."""
    trader.online()
    c = trader.client
    inner = []

    def each_call(frame, event, arg):
        if event == "call":
            sys.setprofile(None)
            try:
                inner.append(c.order(trader.order_of(note="inner")))
            finally:
                sys.setprofile(each_call)

    sys.setprofile(each_call)
    try:
        outer = c.order(trader.order_of())
    finally:
        sys.setprofile(None)
    assert outer.issend and inner
    assert [(r.issend, r.errormsg) for r in inner] == [(True, "")] * len(inner)
    assert len(trader.server.wait_requests(len(inner) + 1)) == len(inner) + 1


@pytest.mark.parametrize("n", [20, 500])
def test_orders_placed_just_before_logout_all_reach_the_broker(trader, server, n):
    """The broker's reports of the first orders are still unread when logout closes: the close
    must not reset the connection, which would lose the orders the broker had not yet read."""
    trader.online()
    c = trader.client
    results = [c.order(trader.order_of(price=20000 + i)) for i in range(n)]
    assert all(r.issend for r in results)
    trader.k.logout()
    got = server.wait_requests(n, timeout=WAIT * 2)
    assert [r.fields["price"] for r in got] == [str(20000 + i) for i in range(n)]


# ---- amendments and reports ----------------------------------------------------------------

@pytest.mark.parametrize("client, kind", [
    pytest.param(row, kind, id=f"{row}-{kind}") for row in CLIENTS for kind in ("4", "5", "m")])
def test_amendment_on_the_wire(client, trader, kind):
    trader.online()
    kept = trader.placed(**client.amended_order)
    r = trader.client.replace_order(client.replace(replacetype=kind, actno=OWN,
                                                   orderno=kept.orderno, note="amend",
                                                   **client.amendment))
    assert (r.issend, r.errorcode, r.note, r.seq) == (True, "", "amend", "123450005")
    sent = trader.sent(2)[1]
    assert sent == {**sent, "exectype": kind, "orderno": kept.orderno, **client.amendment_sent,
                    **client.amendment_kinds[kind]}
    assert trader.client.on_reply.wait(2)[1] is kept


def test_fills_reach_on_reply_then_on_match(client, trader, server):
    trader.online()
    c = trader.client
    kept = trader.placed()
    order = []
    c.on_reply.action = lambda rec: order.append("reply")
    c.on_match.action = lambda m: order.append("match")
    shared.check_two_fills(trader, server, kept, client.fill_frame, client.match_class,
                           **client.fill_fields)
    assert order == ["reply", "match", "reply", "match"]
    p = client.statuses
    assert (kept.matchqty, kept.nomatchqty, kept.orderstatus, kept.statuscode) == \
        (2, 0, p.MATCHED, p.MATCHED_CODE)


def test_report_frames_that_give_no_callback(client, trader, server):
    trader.online()
    c = trader.client
    kept = trader.placed()
    server.send(
        client.reply_frame("", exectype="0", orderno="B1", investoracno=client.stranger),
        reject_frame(kept.seq, "0      ", "ok"),                           # return code 0
        reject_frame("999999999", "E000123", "no such order"),             # unknown: logged
        trade.frame(client.other_function, "", "x".encode("big5")),        # other function
        trade.frame(client.report_functions[0], "", b"", head=0x31),       # other head
        client.reply_frame("", encode="0", exectype="0", orderno="C1", investoracno=OWN,
                           **{client.product: "中文"}))                    # plain body
    last = c.on_reply.wait(2)[1]
    assert (last.orderno, getattr(last, client.product)) == ("C1", "中文")
    assert c._replylogic._ordernoData["B1"].investoracno == client.stranger
    shared.check_quiet_frames_logged(trader, client.relay, client.other_function)


def test_rejection_of_a_sent_order(trader, server):
    trader.online()
    rec = shared.rejected(trader, server, "保證金不足")
    assert rec.orderstatus == "中台回覆錯誤:E000123 保證金不足"


def test_bad_frames_cost_only_themselves(client, trader, server):
    trader.online()
    shared.check_bad_frames(trader, server, client.report_functions, client.reply_frame)


def test_callback_failures(client, trader, server):
    trader.online()
    c = trader.client
    c.on_error = Recorder()
    c.on_reply = Recorder(action=boom)
    server.send(client.fill_frame("", execid="Z1", orderno="Z", investoracno=OWN, exectype="1",
                                  matchqty="1", leavesqty="1", cumqty="1"))
    assert c.on_error.wait() == ["linkwell_on_message -Exception boom"]
    assert c.on_match.calls == []

    shared.check_failing_on_connected(trader, server, 1)


def test_amendment_refusals(client, trader):
    shared.check_amendment_refusals(trader, client.replace, client.statuses.ORDERED_CODE,
                                    client.relay, more=list(client.amendment_refusals))


def test_amendments_after_a_fill_with_the_server_reports(client, trader, server):
    shared.check_amendments_after_a_fill(trader, server, client.fill_frame, client.replace,
                                         **client.fill_fields)


def test_fills_scripted_without_type_or_id(client, trader, server):
    shared.check_fills_scripted_without_type_or_id(trader, server, client.fill_frame,
                                                   **client.fill_fields)


# ---- report queries ------------------------------------------------------------------------

QUERY_PATHS = {"query_reply": "OrderReply", "query_match": "MatchReply"}


def query_path(client, query):
    return f"/{client.query_kind}{QUERY_PATHS[query]}"


def test_query_rows_become_records(client, trader, broker):
    rows, letter = client.order_row, client.letter
    broker.reports[client.reply_path] = [rows, {**rows, "orderno": letter + "2"}]
    broker.reports[query_path(client, "query_match")] = [client.match_row]
    m = shared.reply_rows(trader, client.reply_class, [letter + "1", letter + "2"], rows["price"])
    assert m.ok and m.data[0].matchprice == client.match_row["matchprice"]
    unread = client.unread_match_key   # not a key of the match rows
    assert getattr(m.data[0], unread) == getattr(client.match_class(), unread)
    shared.check_queries_sent_and_logged(trader, broker, client.query_kind, client.match_labels)


def test_query_failures(client, trader, broker):
    (missing, key), (failing, prefix) = client.broken_rows, client.failing_query
    row = client.order_row if missing == "query_reply" else client.match_row
    broken = query_path(client, missing)
    broker.reports[broken] = [{k: v for k, v in row.items() if k != key}]
    c = trader.client
    m, f = shared.check_query_failures(trader, broker, client.relay, missing, failing,
                                       query_path(client, failing), prefix)
    assert trader.reports[-1].startswith(client.relay + failing + " - Exception ")
    broker.failures[query_path(client, failing)] = Reply.json([])
    r = getattr(c, failing)(OWN, 1, "", "", "", "")
    assert type(r) is type(f) and (r.ok, r.error, r.data) == (True, "", [])
    assert len(broker.requests_to(broken)) == 1
    # an on_error that raises on a refusal turns it into the exception path
    c.on_error = Recorder(action=lambda text: text.endswith(Error.MSG005) and boom())
    q = c.query_reply("9999999", 1, "", "", "", "")
    assert isinstance(q.error, RuntimeError) and q.data is None
    assert c.on_error.calls == ["query_reply - " + Error.MSG005, "query_reply - Exception boom"]
    lines = messages(trader.client_log())
    assert f"{missing} -Exception {m.error}" in lines


def test_query_budget_is_shared_with_orders(client, trader, broker):
    shared.check_budget_shared_with_orders(trader, broker, client.reply_path)
