#include "py/support/trade/trade_requests.h"

#include <string>
#include <string_view>
#include <utility>

#include "core/text/log_line.h"
#include "py/support/client/accounts.h"
#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/call_refused.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/values.h"
#include "py/support/records/record.h"
#include "py/support/records/record_text.h"
#include "py/support/session/connection_tie.h"
#include "py/support/session/session_client.h"
#include "py/support/trade/order_protocol.h"
#include "py/support/trade/order_writer.h"

namespace korvex::py {

namespace {

constexpr const char* kNoPermission = "不允許下單";
constexpr const char* kNoBookedOrder = "委託單不存在";
constexpr const char* kBadKind = "修改方式不正確";
// What an amendment's orderno and replacetype must be, after the refusal's words for one of
// another kind.
constexpr const char* kOrdernoWanted =
    "the order number (str) of an order this client has a report of";
constexpr const char* kKindWanted = "\"4\", \"5\" or \"m\" (str)";

using N = ClientNames;

// The order's account, as the texts of its failures name it.
constexpr const char* kActnoField = "field 'actno'";

// One request in progress: its result record and the texts of its kind.
struct Request {
    nb::handle self;
    const TradeClientTable& t;
    const RequestTexts& texts;
    nb::object result;

    Refusal refuse(const char* code, nb::handle text) {
        assign(result, "errorcode", nb::str(code));
        assign(result, "errormsg", text);
        tell_on_error(self, concat(nb::str(texts.error_prefix), text_of(text)));
        return result;
    }
    Refusal refuse(const char* code, const char* text) { return refuse(code, nb::str(text)); }
    Refusal refuse_with(const char* code) { return refuse(code, error_text(t, code)); }
    // A failure of the signer or the send step: logged and refused, in the kind's order; told
    // first, on_error gets the bare text, else the kind's prefixed one.
    Refusal fail(const std::string& text) {
        const TellingOrder order = texts.failure_order;
        log_and_tell(
            order, [&] { log(self, text); },
            [&] {
                tell_on_error(self, order == TellingOrder::kTellFirst
                                        ? text
                                        : std::string(texts.error_prefix) + text);
            });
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

// The fields of the protocol's request record that the clients fill from a field of the
// order's record under another name.
constexpr std::pair<std::string_view, std::string_view> kFilledFrom[] = {{"subact", "subactno"},
                                                                         {"investoracno", "actno"}};

// A failure of the send step names a field as the request record calls it ("field 'subact' is
// too long for its frame"); the application gave it as the order's field of another name.
std::string named_as_ordered(std::string text) {
    for (const auto& [sent, given] : kFilledFrom) {
        const std::string from = "field '" + std::string(sent) + "'";
        const std::string to = "field '" + std::string(given) + "'";
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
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
    } catch (const ConnectionDown&) {  // as an order made while the connection is down
        return r.refuse_with("MSG014").answer();
    } catch (...) {
        failure = r.texts.send_error + named_as_ordered(text_utf8(guarded_failure()));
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
    try {
        if (Refusal refused = request_socket(
                r.self, socket, [&r](const char* code) { return r.refuse_with(code); }))
            return {{}, refused};
    } catch (const CallRefused& e) {  // the gate is this thread's, or held at exit
        return {{}, r.fail(std::string(r.texts.send_error) + e.what())};
    }
    nb::object actno = attr(obj, "actno");
    nb::object account = account_of(settings_of(r.self), actno, kActnoField);
    if (account.is_none())
        return {{},
                r.refuse("MSG005", no_account_text(error_text(r.t, "MSG005"), actno, kActnoField))};
    if (equals_false(attr(account, "alloworder"))) return {{}, r.refuse("MSG016", kNoPermission)};
    return {account, {}, socket};
}

nb::object sign_and_send(Request& r, nb::handle record, nb::handle socket) {
    if (Refusal refused = sign(r, record)) return refused.answer();
    return send(r, record, socket);
}

nb::object place(nb::handle self, const TradeClientTable& t, nb::handle obj) {
    RequestView view(self);
    Request r{self, t, t.order, new_record(trade_name(t, t.response))};
    Checked c = common_checks(r, obj, true);
    if (c.refused) return c.refused.answer();
    nb::object record = new_record(attr(trade_name(t, t.protocol), t.request_record));
    t.fill_order(self, record, obj, c.account);
    return sign_and_send(r, record, c.socket);
}

nb::object amend(nb::handle self, const TradeClientTable& t, nb::handle obj) {
    RequestView view(self);
    Request r{self, t, t.replace, new_record(trade_name(t, t.response))};
    Checked c = common_checks(r, obj, false);
    if (c.refused) return c.refused.answer();
    nb::object book = attr(state(self, &N::protocol), protocol_name::orderno_data);
    nb::object orderno = attr(obj, "orderno");
    // A number that cannot be a key is no kept order's, whatever the lookup would have said.
    nb::object booked = nb::none();
    if (PyObject_Hash(orderno.ptr()) != -1) {
        booked = book.attr("get")(orderno);
    } else {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
    }
    if (booked.is_none())
        return r
            .refuse("MSG016", refusal_text(kNoBookedOrder, {{orderno, "orderno", kOrdernoWanted}}))
            .answer();
    // Only an order of the request's own account may be amended through it.
    if (!equals(attr(booked, "investoracno"), attr(obj, "actno")))
        return r.refuse("MSG016", kNoBookedOrder).answer();
    nb::object kind = attr(obj, "replacetype");
    nb::object protocol = trade_name(t, t.protocol);
    bool known = false;
    for (const char* name : {"CANCEL_ORDER", "DELETE_ORDER", "CHANGE_ORDER"})
        known = known || equals(kind, attr(protocol, name));
    if (!known)
        return r.refuse("MSG016", refusal_text(kBadKind, {{kind, "replacetype", kKindWanted}}))
            .answer();
    nb::object record = new_record(attr(protocol, t.request_record));
    t.fill_replace(self, record, obj, booked);
    return sign_and_send(r, record, c.socket);
}

// A request made with something other than a record of its kind fails at the first field that
// lacks; its AttributeError then says so under the parameter's name: "obj must be a
// DOrderObject (or an object with its fields), not NoneType: 'NoneType' object has no
// attribute 'note'".
[[noreturn]] void reraise_naming_obj(const RequestTexts& texts, const TradeClientTable& t,
                                     nb::handle obj, nb::python_error& e) {
    if (!e.matches(PyExc_AttributeError) || !is_ordinary(e)) throw;
    nb::object record_class = trade_name(t, texts.request);
    const int is_record = PyObject_IsInstance(obj.ptr(), record_class.ptr());
    if (is_record < 0) throw nb::python_error();
    if (is_record) throw;
    raise_error(
        PyExc_AttributeError,
        ("obj must be a " + std::string(texts.request) + " (or an object with its fields), not " +
         Py_TYPE(obj.ptr())->tp_name + ": " + text_utf8(exception_of(e)))
            .c_str());
}

}  // namespace

nb::object order(nb::handle self, const TradeClientTable& t, nb::handle obj) {
    try {
        return place(self, t, obj);
    } catch (nb::python_error& e) {
        reraise_naming_obj(t.order, t, obj, e);
    }
}

nb::object replace_order(nb::handle self, const TradeClientTable& t, nb::handle obj) {
    try {
        return amend(self, t, obj);
    } catch (nb::python_error& e) {
        reraise_naming_obj(t.replace, t, obj, e);
    }
}

void copy_fields(nb::handle to, nb::handle from, std::initializer_list<const char*> names) {
    for (const char* n : names) assign(to, n, attr(from, n));
}

nb::object open_close_flag(nb::handle obj) {
    if (equals(attr(obj, "kelmark"), nb::str("Y"))) return nb::str("2");
    return attr(obj, "opencloseflag");
}

void fill_amended_terms(const TradeClientTable& t, nb::handle rec, nb::handle obj,
                        nb::handle booked) {
    nb::object kind = attr(rec, "exectype");
    nb::object protocol = trade_name(t, t.protocol);
    if (equals(kind, attr(protocol, "CANCEL_ORDER"))) {
        copy_fields(rec, booked, {"ordertype", "price", "orderqty", "ordercondition"});
    } else if (equals(kind, attr(protocol, "DELETE_ORDER"))) {
        copy_fields(rec, booked, {"ordertype", "price", "ordercondition"});
        copy_fields(rec, obj, {"orderqty"});
    } else if (equals(kind, attr(protocol, "CHANGE_ORDER"))) {
        copy_fields(rec, obj, {"ordertype", "price", "ordercondition"});
        copy_fields(rec, booked, {"orderqty"});
    }
}

nb::object login_id(nb::handle self) {
    return attr(settings_of(self), "userid");
}

}  // namespace korvex::py
