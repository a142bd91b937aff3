#include "py/support/trade/trade_inbound.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/log_line.h"
#include "core/trade/report_frame.h"
#include "core/trade/request_frame.h"
#include "py/support/client/callback.h"
#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/big5.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/values.h"
#include "py/support/records/record_text.h"
#include "py/support/session/login_gate.h"
#include "py/support/session/session_client.h"
#include "py/support/trade/order_protocol.h"
#include "py/support/trade/order_writer.h"

namespace korvex::py {

namespace {

using N = ClientNames;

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

// The acknowledgement: the connection's sequence prefix, then the report subscriptions, on a
// logged-in connection; an acknowledgement ahead of the log-in leaves them to the log-in.
void acknowledge(nb::handle self, const trade::ReportHeader& h) {
    const std::string_view prefix = h.seq.substr(0, trade::kPrefixLength);
    nb::object text = nb::steal(
        PyUnicode_DecodeUTF8(prefix.data(), static_cast<Py_ssize_t>(prefix.size()), "strict"));
    if (!text.is_valid()) throw nb::python_error();
    nb::setattr(state(self, &N::protocol), protocol_name::beginseq, text);
    WritePass pass(self);
    GateHold gate(self, "a report subscription");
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

// One received frame; on_error is told of its failure, which is logged and costs only itself.
void receive_report(nb::handle self, const TradeClientTable& t, const trade::Report& r) {
    if (r.kind == trade::Report::Kind::kFailed) return message_failed(self, r.read.failure().text);
    try {
        if (r.kind == trade::Report::Kind::kAcknowledgement)
            acknowledge(self, r.header);
        else if (r.kind == trade::Report::Kind::kMessage)
            dispatch(self, t, r);
    } catch (const ClientClosed&) {
        // close() has begun: its subscriptions are not written
    } catch (...) {
        nb::object error = guarded_failure();
        message_failed(self, text_utf8(error), error);
    }
}

}  // namespace

void handle_connected(nb::handle self, const TradeClientTable& t, nb::handle notice) {
    auto login = [&](nb::handle socket) {
        GateHold gate(self, "a connection's log-in");
        nb::object userid = attr(settings_of(self), "userid").attr("encode")("utf-8");
        socket.attr("sendall")(attr(trade_name(t, "ServiceSpec"), "connecting")(userid));
        if (gate.take_deferred(socket)) subscribe_reports(self, socket);
        gate.logged_in(socket);
    };
    handle_login(self, notice, login, kConnectedFailure);
}

void handle_message(nb::handle self, const TradeClientTable& t, nb::handle message) {
    if (closing(self)) return;  // after close(): nothing is delivered
    std::string frame;
    try {
        frame = bytes_of(message, "message");
    } catch (nb::python_error& e) {
        return message_failed(self, text_utf8(exception_of(e)));
    }
    const std::string_view view = frame;
    trade::ReportBatch batch;
    batch.read({&view, 1});
    receive_reports(self, t, batch);
}

void receive_reports(nb::handle self, const TradeClientTable& t, const trade::ReportBatch& batch) {
    // What telling on_error lets through (a KeyboardInterrupt, SystemExit, or a logger that failed)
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

}  // namespace korvex::py
