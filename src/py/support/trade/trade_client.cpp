#include "py/support/trade/trade_client.h"

#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/log_line.h"
#include "core/trade/report_frame.h"
#include "core/trade/request_frame.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_state.h"
#include "py/support/client/query_help.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/big5.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/namespaces.h"
#include "py/support/interp/reply_json.h"
#include "py/support/interp/values.h"
#include "py/support/records/record.h"
#include "py/support/records/record_text.h"
#include "py/support/session/frame_receiver.h"
#include "py/support/session/login_gate.h"
#include "py/support/session/session_client.h"
#include "py/support/trade/order_protocol.h"
#include "py/support/trade/order_writer.h"

namespace korvex::py {

using namespace nb::literals;

namespace {

constexpr const char* kNoSuchServer = "不存在主機名稱";
constexpr const char* kNoPermission = "不允許下單";
constexpr const char* kNoKeptOrder = "委託單不存在";
constexpr const char* kBadKind = "修改方式不正確";

using N = ClientNames;

std::string what_of(nb::handle error) {
    return text_utf8(error);
}

nb::object error_text(const TradeClientTable& t, const char* code) {
    return attr(trade_name(t, "Error"), code);
}

// ---- set-up, servers and close --------------------------------------------------------------

constexpr ClientName kCallbacks[] = {&N::on_error, &N::on_connected, &N::on_disonnected,
                                     &N::on_reply, &N::on_match};

void init_client(nb::handle self, const TradeClientTable& t) {
    init_session(self);
    if (t.callbacks_on_object)
        for (ClientName name : kCallbacks) set_state(self, name, nb::none());
    set_state(self, &N::protocol, trade_name(t, t.protocol)());
    init_disconnect_state(self);
}

void close(nb::handle self);

void start(nb::handle self, const TradeClientTable& t, DeliverFrames receiver) {
    StartTurn turn(self, session_sends_ender(self), off_session_threads(self));
    turn.run(
        [&] {
            nb::object raw = trade_name(t, "Raw");
            nb::object heads = nb::steal(PySet_New(nullptr));
            for (const char* code : {"HEAD_CONNECTED", "HEAD_VIPMSG"})
                if (PySet_Add(heads.ptr(), attr(raw, code).ptr()) != 0) throw nb::python_error();
            nb::object heartbeat = attr(trade_name(t, "ServiceSpec"), "alive")();
            const nb::object& settings = turn.settings();
            nb::object session = open_session(self, t.session, settings, heartbeat, heads);
            attach_frame_sink(self, session, receiver);
            set_state(self, &N::session, session);
            set_state(self, &N::limiter, trade_name(t, "Limiter")(attr(settings, t.limit_key)));
            set_state(self, &N::httpclient, trade_name(t, "HttpClient")(attr(settings, "url"), ""));
            // A close came meanwhile: what was made goes too.
            if (!turn.started(attr(settings, t.session.auth_key))) return close(self);
            connect_if_allowed(self, turn);
        },
        [&] { close(self); });
}

// A client that is not entitled refuses with Error.MSG011 when on_error is set (or always, as
// its table says); so does one that has nothing to answer with yet (never started, or its
// settings dropped).
Refusal server_refusal(nb::handle self, const TradeClientTable& t, bool nothing_to_answer) {
    if (enabled(self)) return {};
    if (!is_set(state(self, &N::on_error)) && !nothing_to_answer && !t.servers_always_refused)
        return {};
    return refuse_not_enabled(self, t.session.module);
}

nb::object get_current_server(nb::handle self, const TradeClientTable& t) {
    nb::object session = session_of(self);
    if (Refusal refused = server_refusal(self, t, !is_set(session))) return refused.answer();
    return nb::make_tuple(attr(session, "host"), attr(session, "port"));
}

nb::object get_server_list(nb::handle self, const TradeClientTable& t) {
    nb::object settings = settings_of(self);
    if (Refusal refused = server_refusal(self, t, !is_set(settings))) return refused.answer();
    return attr(settings, t.session.servers_key);
}

nb::object set_server_by_name(nb::handle self, const TradeClientTable& t, nb::handle name) {
    log(self, joined({nb::str(kSetServerTag), name, nb::str(" begin")}));
    if (!enabled(self)) {
        report(self, kNotAllowed);
        return nb::none();
    }
    nb::object server = find_server(attr(settings_of(self), t.session.servers_key), name);
    if (!server.is_valid()) {
        report(self, kNoSuchServer);
        return nb::bool_(false);
    }
    switch_server(self, server);
    return nb::bool_(true);
}

void close(nb::handle self) {
    close_client(self);
}

// ---- connection events ------------------------------------------------------------------------

// Reports a failure of a guarded handler to on_error and the log, with the handler's prefix;
// the log has the traceback of an exception raised by the application's callback.
void handler_failure(nb::handle self, const char* prefix, const std::string& what,
                     nb::handle error = {}) {
    nb::object text = to_str(prefix + what);
    report_failure(self, text, text, error);
}

// One report subscription ("SU1") per account, in the accounts' order, written on `socket`.
void subscribe_reports(nb::handle self, nb::handle socket) {
    std::vector<std::string> bodies;
    for (nb::handle item : attr(settings_of(self), "accounts").attr("items")()) {
        nb::object account = item[1];
        nb::object company = attr(account, "company"), actno = attr(account, "actno");
        bodies.push_back(trade::subscription_body(utf8(company, "account.company"),
                                                  utf8(actno, "account.actno")));
    }
    write_subscriptions(self, socket, bodies);
}

// The log-in of a new connection: the connect frame with the user id, then the report
// subscriptions of an acknowledgement that came before it.
void handle_connected(nb::handle self, const TradeClientTable& t, nb::handle notice) {
    auto login = [&](nb::handle socket) {
        GateHold gate(self);
        nb::object userid = attr(settings_of(self), "userid").attr("encode")("utf-8");
        socket.attr("sendall")(attr(trade_name(t, "ServiceSpec"), "connecting")(userid));
        if (gate.take_deferred(socket)) subscribe_reports(self, socket);
        gate.logged_in(socket);
    };
    handle_login(self, notice, login, kConnectedFailure);
}

// The acknowledgement: the connection's sequence prefix, then the report subscriptions, on a
// logged-in connection; an acknowledgement ahead of the log-in leaves them to the log-in.
void acknowledge(nb::handle self, const trade::ReportHeader& h) {
    const std::string_view prefix = h.seq.substr(0, trade::kPrefixLength);
    nb::object text = nb::steal(
        PyUnicode_DecodeUTF8(prefix.data(), static_cast<Py_ssize_t>(prefix.size()), "strict"));
    if (!text.is_valid()) throw nb::python_error();
    nb::setattr(state(self, &N::protocol), protocol_name::beginseq, text);
    WritePass pass(self);
    GateHold gate(self);
    if (nb::object socket = gate.registration_socket(); socket.is_valid())
        subscribe_reports(self, socket);
    else
        gate.defer(attr(session_of(self), "socket"));
}

nb::object decode_utf8(std::string_view s) {
    nb::object text =
        nb::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict"));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

bool own_account(nb::handle self, nb::handle record) {
    nb::object accounts = attr(settings_of(self), "accounts");
    const int found = PySequence_Contains(accounts.ptr(), attr(record, "investoracno").ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

// Calls the application's callback `name` when it is not None; an exception it raises is the
// message handler's failure.
void call_if_set(nb::handle self, ClientName name, nb::handle value) {
    route_callback(unguarded(), state(self, name), value);
}

// A server rejection ("200") of a request: the record it concerns goes to on_reply; one for
// a sequence number the book does not know is only logged.
void rejection(nb::handle self, const trade::ReportHeader& h, nb::handle fields) {
    nb::object code = decode_utf8(h.return_code);
    if (text_utf8(code.attr("strip")()) == "0") return;
    nb::object seq = decode_utf8(h.seq).attr("strip")();
    nb::object message = fields[0];
    nb::object record = state(self, &N::protocol).attr("parse_error")(code, message, seq);
    if (record.is_none()) {
        log(self, joined({nb::str("linkwell_on_message -rejection of unknown seq "), seq,
                          nb::str(" "), code, nb::str(" "), message}));
        return;
    }
    call_if_set(self, &N::on_reply, record);
}

// A report or rejection, its body restored. A function code or encode flag that is not UTF-8
// makes the frame unreadable, as a body that is not Big5 does.
void dispatch(nb::handle self, const TradeClientTable& t, const trade::Report& r) {
    const trade::ReportHeader& h = r.header;
    decode_utf8(h.encode);
    nb::object fields =
        call_method(decode_big5(r.body), "split", attr(trade_name(t, "QuoteSpec"), "SPLIT_CODE"));
    // Made here: a run of reports would leave it all to the logger's one writer thread.
    std::string line;
    text::LineText made(line);
    made.text("linkwell_on_message -function ").bytes_repr(h.function).text(" reply ");
    append_repr(made, fields);
    log(self, line);
    decode_utf8(h.function);
    const std::string_view function = h.function;
    nb::object protocol = state(self, &N::protocol);
    if (function == t.reply_function) {
        nb::object report = attr(trade_name(t, t.protocol), t.reply_record)(fields);
        nb::object record =
            call_method(protocol, protocol_name::parse_reply, report, decode_utf8(h.seq));
        if (own_account(self, record)) call_if_set(self, &N::on_reply, record);
    } else if (function == t.match_function) {
        nb::object report = attr(trade_name(t, t.protocol), t.match_record)(fields);
        nb::object pair =
            call_method(protocol, protocol_name::parse_match, report, decode_utf8(h.seq));
        if (pair.is_none()) return;  // a fill seen before
        nb::object record = pair[0], match = pair[1];
        if (!own_account(self, record)) return;
        call_if_set(self, &N::on_reply, record);
        call_if_set(self, &N::on_match, match);
    } else if (function == "200") {
        rejection(self, h, fields);
    }
}

// One received frame; its failure is reported and logged, and costs only itself.
void receive_report(nb::handle self, const TradeClientTable& t, const trade::Report& r) {
    if (r.kind == trade::Report::Kind::kFailed)
        return handler_failure(self, kMessageFailure, r.read.failure().text);
    try {
        if (r.kind == trade::Report::Kind::kAcknowledgement)
            acknowledge(self, r.header);
        else if (r.kind == trade::Report::Kind::kMessage)
            dispatch(self, t, r);
    } catch (const ClientClosed&) {
        // close() has begun: its subscriptions are not written
    } catch (...) {
        nb::object error = handled_exception();
        handler_failure(self, kMessageFailure, what_of(error), error);
    }
}

void handle_message(nb::handle self, const TradeClientTable& t, nb::handle message) {
    if (closing(self)) return;  // after close(): nothing is delivered
    std::string frame;
    try {
        frame = bytes_of(message, "message");
    } catch (nb::python_error& e) {
        return handler_failure(self, kMessageFailure, what_of(exception_of(e)));
    }
    const std::string_view view = frame;
    trade::ReportBatch batch;
    batch.read({&view, 1});
    receive_reports(self, t, batch);
}

// ---- requests -----------------------------------------------------------------------------

// One request in progress: its result record and the texts of its kind.
struct Request {
    nb::handle self;
    const TradeClientTable& t;
    const RequestTexts& texts;
    nb::object result;

    Refusal refuse(const char* code, nb::handle text) {
        assign(result, "errorcode", nb::str(code));
        assign(result, "errormsg", text);
        report(self, concat(nb::str(texts.error_prefix), text_of(text)));
        return result;
    }
    Refusal refuse(const char* code, const char* text) { return refuse(code, nb::str(text)); }
    Refusal refuse_with(const char* code) { return refuse(code, error_text(t, code)); }
    // A failure of the signer or the send step: logged and refused, in the kind's order.
    Refusal fail(const std::string& text) {
        if (texts.failure_order == ReportOrder::kLogFirst) {
            log(self, text);
            return refuse("MSG016", to_str(text));
        }
        report(self, text);
        log(self, text);
        assign(result, "errorcode", nb::str("MSG016"));
        assign(result, "errormsg", to_str(text));
        return result;
    }
};

// Signs the record when the check mode asks for it; the refusal of a failed signature, if any.
Refusal sign(Request& r, nb::handle record) {
    nb::object settings = settings_of(r.self);
    nb::object mode = attr(settings, "checkmode");
    if (!equals(mode, interned("1")) && !equals(mode, interned("2"))) return {};
    assign(record, "id", r.t.signed_id ? nb::str(r.t.signed_id) : attr(settings, "signid"));
    assign(record, "oridata",
           attr(trade_name(r.t, r.t.protocol), "convert_to_str")(r.self, record));
    nb::object signed_ = trade_name(r.t, "Sign")().attr("sign")(
        attr(settings, "signid"), attr(record, "oridata"), attr(settings, "ca_path"),
        attr(settings, "ca_password"));
    if (equals(attr(signed_, "isok"), Py_True)) {
        assign(record, "signdata", attr(signed_, "sign_data"));
        return {};
    }
    return r.fail(r.texts.sign_error + text_utf8(attr(signed_, "errorcode")) + " " +
                  text_utf8(attr(signed_, "errormsg")));
}

// Numbers, books and writes the frame on `socket`: the one guarded stretch of a request.
nb::object send(Request& r, nb::handle record, nb::handle socket) {
    std::string failure;
    try {
        nb::object seq = write_order(r.self, socket, record, r.texts.name);
        assign(r.result, "issend", nb::bool_(true));
        assign(r.result, "seq", seq);
        return r.result;
    } catch (const ClientClosed&) {
        return r.refuse_with("MSG011").answer();
    } catch (...) {
        failure = r.texts.send_error + what_of(guarded_failure());
    }
    return r.fail(failure).answer();
}

// The checks every request makes, in order; the account found and the socket of the logged-in
// connection, or the refusal.
struct Checked {
    nb::object account;
    Refusal refused;
    nb::object socket = {};
};

Checked common_checks(Request& r, nb::handle obj, bool new_order) {
    if (!enabled(r.self)) return {{}, r.refuse_with("MSG011")};
    text::LogLine begin;
    begin.text(r.texts.name).text(" ");
    append_text(begin, obj);
    log_line(r.self, begin.text(" begin"));
    if (new_order && r.t.precheck) {
        const RefuseRequest refuse = [&r](const char* code, nb::handle text) {
            return r.refuse(code, text);
        };
        if (Refusal refused = r.t.precheck(r.self, obj, refuse)) return {{}, refused};
    }
    if (!is_true(attr(state(r.self, &N::limiter), "check_count_by_minute")()))
        return {{}, r.refuse_with("MSG012")};
    assign(r.result, "note", attr(obj, "note"));
    if (!is_true(attr(session_of(r.self), "connected"))) return {{}, r.refuse_with("MSG014")};
    // A request from inside the write of another (a stand-in protocol's order_send) would take
    // the gate while holding the write lock.
    if (writing_on_this_thread(r.self))
        return {{}, r.fail(std::string(r.texts.send_error) + kWritingAlready)};
    // A log-in under way is waited for: nothing goes ahead of its connect frame.
    nb::object socket;
    if (Refusal refused =
            request_socket(r.self, socket, [&r](const char* code) { return r.refuse_with(code); }))
        return {{}, refused};
    nb::object account = attr(attr(settings_of(r.self), "accounts"), "get")(attr(obj, "actno"));
    if (account.is_none()) return {{}, r.refuse_with("MSG005")};
    if (equals_false(attr(account, "alloworder"))) return {{}, r.refuse("MSG016", kNoPermission)};
    return {account, {}, socket};
}

nb::object sign_and_send(Request& r, nb::handle record, nb::handle socket) {
    if (Refusal refused = sign(r, record)) return refused.answer();
    return send(r, record, socket);
}

nb::object order(nb::handle self, const TradeClientTable& t, nb::handle obj) {
    RequestView view(self);
    Request r{self, t, t.order, new_record(trade_name(t, t.response))};
    Checked c = common_checks(r, obj, true);
    if (c.refused) return c.refused.answer();
    nb::object record = new_record(attr(trade_name(t, t.protocol), t.request_record));
    t.fill_order(self, record, obj, c.account);
    return sign_and_send(r, record, c.socket);
}

nb::object replace_order(nb::handle self, const TradeClientTable& t, nb::handle obj) {
    RequestView view(self);
    Request r{self, t, t.replace, new_record(trade_name(t, t.response))};
    Checked c = common_checks(r, obj, false);
    if (c.refused) return c.refused.answer();
    nb::object book = attr(state(self, &N::protocol), protocol_name::orderno_data);
    nb::object kept = book.attr("get")(attr(obj, "orderno"));
    // Only an order of the request's own account may be amended through it.
    if (kept.is_none() || !equals(attr(kept, "investoracno"), attr(obj, "actno")))
        return r.refuse("MSG016", kNoKeptOrder).answer();
    nb::object kind = attr(obj, "replacetype");
    nb::object protocol = trade_name(t, t.protocol);
    bool known = false;
    for (const char* name : {"CANCEL_ORDER", "DELETE_ORDER", "CHANGE_ORDER"})
        known = known || equals(kind, attr(protocol, name));
    if (!known) return r.refuse("MSG016", kBadKind).answer();
    nb::object record = new_record(attr(protocol, t.request_record));
    t.fill_replace(self, record, obj, kept);
    return sign_and_send(r, record, c.socket);
}

// ---- report queries -----------------------------------------------------------------------

nb::object query_value(nb::handle value) {
    return nb::module_::import_("urllib.parse").attr("quote")(text_of(value), "safe"_a = "");
}

nb::object query(std::vector<nb::object>& a, const TradeClientTable& t, const QueryTexts& q) {
    nb::handle self = a[0];
    RequestView view(self);
    nb::object result_class = trade_name(t, q.result);
    auto result = [&](bool ok, nb::handle error, nb::handle data) {
        return result_class("ok"_a = ok, "error"_a = error, "data"_a = data);
    };
    auto refuse = [&](nb::handle error) {
        report(self, concat(nb::str(q.refusal_prefix), text_of(error)));
        return result(false, error, nb::none());
    };
    nb::object failed;
    try {
        if (!enabled(self)) return refuse(error_text(t, "MSG011"));
        log(self,
            joined({nb::str(q.name), nb::str(" actno"), a[1], nb::str(" num_of_query"), a[2],
                    nb::str(" network_id_start"), a[3], nb::str(" network_id_end"), a[4],
                    nb::str(q.begin_label), a[5], nb::str(q.end_label), a[6], nb::str(" begin")}));
        if (!is_true(state(self, &N::limiter).attr("check_count_by_minute")()))
            return refuse(error_text(t, "MSG012"));
        if (attr(settings_of(self), "accounts").attr("get")(a[1]).is_none())
            return refuse(error_text(t, "MSG005"));
        nb::object path =
            joined({nb::str(q.path), query_value(a[1]), nb::str("&maxcount="), query_value(a[2]),
                    nb::str("&networkid_st="), query_value(a[3]), nb::str("&networkid_ed="),
                    query_value(a[4]), nb::str(q.begin_param), query_value(a[5]),
                    nb::str(q.end_param), query_value(a[6])});
        nb::object reply = state(self, &N::httpclient).attr("post")(path, "");
        log(self, joined({nb::str(q.name), nb::str(" -response "), reply}));
        if (!is_true(attr(reply, "ok"))) return refuse(attr(reply, "errormessage"));
        nb::object rows = reply_json(reply);
        nb::object record_class = trade_name(t, q.record);
        nb::list records;
        for (nb::handle row : rows) {
            nb::object record = record_class();
            for (const char* key : q.keys) assign(record, key, row[key]);
            records.append(record);
        }
        return result(true, nb::str(""), records);
    } catch (...) {
        failed = guarded_failure();
    }
    nb::object what = text_of(failed);
    nb::object line = concat(nb::str((std::string(q.name) + " -Exception ").c_str()), what);
    nb::object text = concat(nb::str(q.exception_prefix), what);
    log_and_report(
        q.failure_order, [&] { log(self, line); }, [&] { report(self, text); });
    return result(false, failed, nb::none());
}

// ---- the class ----------------------------------------------------------------------------

// What a report query lists, for its help text: its title, its rows, its two time parameters
// (names and published descriptions) and the row field they bound, what the example prints.
struct ReportQueryHelp {
    const char* title;
    const char* rows;
    const char* begin;
    const char* begin_doc;
    const char* end;
    const char* end_doc;
    const char* time_field;
    const char* shown;
};

const ReportQueryHelp kReplyHelp{
    .title = "查詢委託回報",
    .rows =
        "order reports the broker holds for one account: its orders and amendments, "
        "refused ones included, each row with the order's quantities and status after it",
    .begin = "begin_order_time",
    .begin_doc = "委託時間起",
    .end = "end_order_time",
    .end_doc = "委託時間迄",
    .time_field = "ordertime",
    .shown = "o.orderno, o.orderstatus, o.nomatchqty"};
const ReportQueryHelp kMatchHelp{.title = "查詢成交回報",
                                 .rows = "fills the broker holds for one account, one row per fill",
                                 .begin = "begin_match_time",
                                 .begin_doc = "成交時間起",
                                 .end = "end_match_time",
                                 .end_doc = "成交時間迄",
                                 .time_field = "matchtime",
                                 .shown = "o.orderno, o.matchqty, o.matchprice"};

std::string report_query_help(const TradeClientTable& t, const QueryTexts& q,
                              const ReportQueryHelp& h) {
    const std::string module = t.session.module;
    const std::string client = module.substr(module.rfind('.') + 1);
    return query_help(
        {.title = h.title,
         .about = std::string("Asks the web API for the ") + h.rows +
                  "; the order connection need not be up, and the query counts against the "
                  "request budget that orders spend. Every value is sent as its text (str()), "
                  "percent-encoded; each bound includes its end, and \"\" leaves it open.",
         .params = {{"actno", "str", "帳號: one of the user's accounts (Korvex.get_accounts())"},
                    {"num_of_query", "Union[int, str]",
                     "查詢筆數: the most rows to return, the oldest first; 0 or \"\" for all"},
                    {"network_id_start", "str",
                     "網路單號起: the first network order number to list (the rows' `networkid`, "
                     "digits)"},
                    {"network_id_end", "str", "網路單號迄: the last network order number to list"},
                    {h.begin, "str",
                     std::string(h.begin_doc) + ": the earliest time of day (the rows' `" +
                         h.time_field + "`), \"HHMMSS\" or \"HH:MM:SS\", e.g. \"083000\""},
                    {h.end, "str",
                     std::string(h.end_doc) + ": the latest time of day, in the same form"}},
         .returns = q.result,
         .result = std::string("ok True: `data` is a list of ") + q.record +
                   ", one per row of the broker's answer, in its order; an empty list means "
                   "the broker holds nothing that matches. " +
                   kRequestFailures,
         .example = "r = k." + client + "." + q.name + "(\"1234567\", 0, \"\", \"\", " +
                    "\"083000\", \"\")\nfor o in r.data or []:\n    print(" + h.shown + ")"});
}

// The fields of the request record `cls` of the client's records module, in their order: its
// help documents the record as the record's own table built it.
std::vector<std::string> request_fields(const TradeClientTable& t, const char* cls) {
    nb::object annotations = nb::module_::import_(t.help.records).attr(cls).attr("__annotations__");
    std::vector<std::string> names;
    for (nb::handle name : annotations) names.push_back(text_utf8(name));
    return names;
}

// A report query: the client and its six parameters, the last two named for its times.
void def_query(MethodTable& methods, const TradeClientTable& t, const QueryTexts& q,
               const ReportQueryHelp& h) {
    const QueryTexts* query_texts = &q;
    methods.def(
        q.name,
        {{"actno", "str"},
         {"num_of_query", "Union[int, str]"},
         {"network_id_start", "str"},
         {"network_id_end", "str"},
         {h.begin, "str"},
         {h.end, "str"}},
        q.result, report_query_help(t, q, h).c_str(),
        [&t, query_texts](std::vector<nb::object>& a) { return query(a, t, *query_texts); });
}

void add_methods(nb::dict ns, const char* cls, const TradeClientTable& t, DeliverFrames receiver) {
    MethodTable methods(ns, t.session.module, cls);
    methods.def0("__init__", "", "", [&t](nb::handle self) { init_client(self, t); });
    methods.def0("start", "None", "",
                 [&t, receiver](nb::handle self) { start(self, t, receiver); });
    methods.def0("_connect", "", "", [](nb::handle self) { connect(self); });
    methods.def0("get_current_server", kCurrentServerResult, "目前連結主機IP 和 PORT",
                 [&t](nb::handle self) { return get_current_server(self, t); });
    methods.def0("get_server_list", kServerListResult, "透過可連結主機",
                 [&t](nb::handle self) { return get_server_list(self, t); });
    methods.def1(
        kSetServerMethod, {"servername", "str"}, "Optional[bool]", "透過主機名稱連結主機",
        [&t](nb::handle self, nb::handle name) { return set_server_by_name(self, t, name); });
    add_handler_methods(
        methods, [&t](nb::handle self, nb::handle message) { handle_message(self, t, message); },
        [&t](nb::handle self, nb::handle notice) { handle_connected(self, t, notice); },
        [](nb::handle self, nb::handle error) {
            handle_error(self, error, "_linkwell_on_error -Exception ", ReportOrder::kLogFirst);
        });
    ns["_callback"] = callback_method("引發註冊事件", true);
    methods.def1("order", {"obj", t.order.request}, t.response,
                 order_help(t, request_fields(t, t.order.request)).c_str(),
                 [&t](nb::handle self, nb::handle obj) { return order(self, t, obj); });
    methods.def1("replace_order", {"obj", t.replace.request}, t.response,
                 replace_help(t, request_fields(t, t.replace.request)).c_str(),
                 [&t](nb::handle self, nb::handle obj) { return replace_order(self, t, obj); });
    def_query(methods, t, t.reply_query, kReplyHelp);
    def_query(methods, t, t.match_query, kMatchHelp);
    methods.def0("close", "None", "關閉物件", [](nb::handle self) { close(self); });
}

}  // namespace

void receive_reports(nb::handle self, const TradeClientTable& t, const trade::ReportBatch& batch) {
    // What a report lets through (a KeyboardInterrupt, SystemExit, or a logger that failed)
    // goes to the session once the run is handed over, so the frames after it are not lost.
    std::optional<nb::python_error> escaped;
    for (const trade::Report& r : batch.reports()) {
        if (closing(self)) continue;  // after close(): nothing is delivered
        try {
            receive_report(self, t, r);
        } catch (nb::python_error& e) {
            if (!escaped) escaped.emplace(std::move(e));
        }
    }
    if (escaped) throw *escaped;
}

nb::object trade_name(const TradeClientTable& t, const char* name) {
    return attr(module_of(t.session.module), name);
}

void copy_fields(nb::handle to, nb::handle from, std::initializer_list<const char*> names) {
    for (const char* n : names) assign(to, n, attr(from, n));
}

nb::object open_close_flag(nb::handle obj) {
    if (equals(attr(obj, "kelmark"), nb::str("Y"))) return nb::str("2");
    return attr(obj, "opencloseflag");
}

void fill_amended_terms(const TradeClientTable& t, nb::handle rec, nb::handle obj,
                        nb::handle kept) {
    nb::object kind = attr(rec, "exectype");
    nb::object protocol = trade_name(t, t.protocol);
    if (equals(kind, attr(protocol, "CANCEL_ORDER"))) {
        copy_fields(rec, kept, {"ordertype", "price", "orderqty", "ordercondition"});
    } else if (equals(kind, attr(protocol, "DELETE_ORDER"))) {
        copy_fields(rec, kept, {"ordertype", "price", "ordercondition"});
        copy_fields(rec, obj, {"orderqty"});
    } else if (equals(kind, attr(protocol, "CHANGE_ORDER"))) {
        copy_fields(rec, obj, {"ordertype", "price", "ordercondition"});
        copy_fields(rec, kept, {"orderqty"});
    }
}

nb::object login_id(nb::handle self) {
    return attr(settings_of(self), "userid");
}

void define_trade_client(nb::module_ m, const char* name, const char* doc,
                         const TradeClientTable& t, DeliverFrames receiver) {
    const std::string reply =
        std::string("Optional[Callable[[") + t.reply_query.record + "], None]]";
    const std::string match =
        std::string("Optional[Callable[[") + t.match_query.record + "], None]]";
    const char* callbacks[][2] = {
        {state_name(kCallbacks[0]), "Optional[Callable[[Any], None]]"},
        {state_name(kCallbacks[1]), "Optional[Callable[[], None]]"},
        {state_name(kCallbacks[2]), "Optional[Callable[[], None]]"},
        {state_name(kCallbacks[3]), reply.c_str()},
        {state_name(kCallbacks[4]), match.c_str()},
    };
    if (!t.callback_types.empty())
        for (std::size_t i = 0; i < std::size(callbacks); ++i)
            callbacks[i][1] = t.callback_types.at(i);
    nb::dict ns;
    for (const char* constant : t.protocol_constants)
        ns[constant] = attr(m.attr(t.protocol), constant);
    client_namespace(m, name, callbacks, t.callbacks_on_object ? std::size(callbacks) : 0, ns);
    if (doc) ns["__doc__"] = nb::str(doc);
    add_methods(ns, name, t, receiver);
    make_client_class(m, name, ns);
}

}  // namespace korvex::py
