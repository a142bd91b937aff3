// The class of an order protocol module: its constants, request record, report classes and
// methods, with order_send offered to the trading clients as a native entry (order_requests.h);
// and the module body. Everything runs with the interpreter lock held and never releases it.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "py/support/fast/native_entry.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/records/report_record.h"
#include "py/support/trade/order_book.h"
#include "py/support/trade/order_protocol.h"
#include "py/support/trade/order_reports.h"
#include "py/support/trade/order_requests.h"

namespace korvex::py {

namespace nb = nanobind;

// Re-exports the names of the table's imports into `m`, then reads the table against it
// (load_order_protocol).
const OrderProtocol& load_order_module(nb::module_ m, const OrderProtocolTable& t);

// The status, request kind and source constants on the class; `between` goes after the status
// codes and before the request kinds.
void add_order_constants(nb::handle cls, std::span<const Constant> between);

// The request record `name` inside `cls` (after the constants): every field text and empty,
// except `numbers` (name and declared type) at 0 and the source fields, id and aeflag at their
// defaults. A field coded in the order report `report` has its codes there.
void add_request_record(nb::handle cls, const char* name, std::span<const char* const> fields,
                        std::span<const std::pair<const char*, const char*>> numbers,
                        std::span<const ReportField> report);

// The help texts of a protocol class and of its methods.
struct OrderProtocolHelp {
    std::string cls, init, order_send, parse_reply, parse_match, parse_error, convert_to_bytes,
        convert_to_str, getseq;
};
OrderProtocolHelp order_protocol_help(const OrderProtocolTable& t);

// The signatures (inspect.signature, help()) of the methods bind_order_protocol defines; nested
// classes are named through the protocol class ("Ravik.Send200").
void sign_order_protocol(nb::handle cls, const OrderProtocolTable& t);

// Runs `step`, giving 0, or -1 with the interpreter's error set from what it threw. Here, with
// NativeSendOf, because they stand on the order path of every order.
template <class Step>
int native_step(PyObject* protocol, Step step) noexcept {
    if (!nb::inst_ready(protocol)) {
        PyErr_SetString(PyExc_TypeError, "the order protocol object is not initialized");
        return -1;
    }
    try {
        step();
        return 0;
    } catch (...) {
        set_error_from_exception();
    }
    return -1;
}

// order_send of the protocol class `Book` as its native entry (NativeOrderSend), over the
// book of the object it is given.
template <typename Book>
struct NativeSendOf {
    static inline const OrderProtocol* protocol = nullptr;
    static int prepare(PyObject* self, PyObject* request, PreparedRequest* out) noexcept {
        return native_step(self, [&] { *out = prepare_request(*protocol, request); });
    }
    static int send(PyObject* self, const PreparedRequest* request, SentRequest* out) noexcept {
        return native_step(
            self, [&] { *out = send_prepared(*protocol, *nb::inst_ptr<Book>(self), *request); });
    }
    static inline const NativeOrderSend entry{&prepare, &send};
};

// The report a handler is given as `obj`: one of the protocol's class `name`; anything else is
// refused naming the parameter.
template <typename Report>
const Report& report_arg(nb::handle obj, const char* name) {
    if (!nb::isinstance<Report>(obj))
        raise_wrong_type("obj", (std::string("a ") + name).c_str(), obj);
    return nb::cast<const Report&>(obj);
}

// Defines the protocol class's constructor and methods: order_send, the two report handlers,
// parse_error, the static encoders, getseq and the book's attributes.
template <typename Book, typename Reply, typename Match>
void bind_order_protocol(nb::class_<Book>& cls, const OrderProtocol& p) {
    const OrderProtocol* proto = &p;
    NativeSendOf<Book>::protocol = proto;
    const OrderProtocolHelp help = order_protocol_help(*p.t);
    const std::string init = p.t->text_on_init ? help.cls + "\n\n" + help.init : help.init;
    cls.def(nb::init<>(), init.c_str())
        .def(
            protocol_name::order_send,
            [proto](Book& b, nb::handle obj) { return send_order(*proto, b, obj); },
            nb::arg("obj").none(), help.order_send.c_str())
        .def(
            protocol_name::parse_reply,
            [proto](Book& b, nb::handle obj, nb::handle seq) {
                const char* name = proto->t->reply.record.name;
                return parse_reply(*proto, b, report_arg<Reply>(obj, name).v, seq);
            },
            nb::arg("obj").none(), nb::arg("seq").none(), help.parse_reply.c_str())
        .def(
            protocol_name::parse_match,
            [proto](Book& b, nb::handle obj, nb::handle seq) {
                const char* name = proto->t->match.record.name;
                return parse_match(*proto, b, report_arg<Match>(obj, name).v, seq);
            },
            nb::arg("obj").none(), nb::arg("seq").none(), help.parse_match.c_str())
        .def(
            "parse_error",
            [](Book& b, nb::handle returncode, nb::handle message, nb::handle seq) {
                return reject(b, returncode, message, seq);
            },
            nb::arg("returncode").none(), nb::arg("message").none(), nb::arg("seq").none(),
            help.parse_error.c_str())
        .def_static(
            "convert_to_bytes",
            [proto](nb::args args, nb::kwargs kwargs) {
                return convert_to_bytes(*proto, args, kwargs);
            },
            help.convert_to_bytes.c_str())
        .def_static(
            "convert_to_str",
            [proto](nb::args args, nb::kwargs kwargs) {
                return convert_to_str(*proto, args, kwargs);
            },
            help.convert_to_str.c_str())
        .def(
            "getseq", [](Book& b) { return b.counter.next(); }, help.getseq.c_str())
        .def_ro(protocol_name::seq_data, &Book::seq_data)
        .def_ro(protocol_name::new_seq_data, &Book::new_seq_data)
        .def_ro(protocol_name::orderno_data, &Book::orderno_data)
        .def_ro(protocol_name::match_data, &Book::match_data)
        .def_ro(protocol_name::networkid_data, &Book::networkid_data)
        .def_prop_rw(
            protocol_name::order_serial, [](Book& b) { return b.counter.value(); },
            [](Book& b, std::int64_t v) { b.counter.set_value(v); })
        .def_prop_rw(
            protocol_name::beginseq, [](Book& b) { return b.counter.prefix(); },
            [](Book& b, std::string prefix) { b.counter.set_prefix(std::move(prefix)); });
    sign_order_protocol(cls, *p.t);
    offer_native_entry(cls, kNativeOrderSend, protocol_name::order_send, NativeSendOf<Book>::entry);
}

// The module body: re-exports the imports, then defines the protocol class `Book` with its
// constants, request record, the report classes `Reply` and `Match` and its methods.
template <typename Book, typename Reply, typename Match>
void make_order_protocol(nb::module_ m, const OrderProtocolTable& t) {
    const OrderProtocol& p = load_order_module(m, t);
    nb::object common = nb::getattr(m, "Common");
    const std::string doc = order_protocol_help(t).cls;
    auto cls = t.text_on_init ? nb::class_<Book>(m, t.class_name, nb::dynamic_attr())
                              : nb::class_<Book>(m, t.class_name, doc.c_str(), nb::dynamic_attr());
    add_order_constants(cls, t.constants);
    add_request_record(cls, t.request_record, t.request_fields, t.numbers, t.reply.record.fields);
    bind_report<Reply::size>(cls, t.reply.record.name, "回報資料", t.reply.record.fields,
                             t.reply.record.input, common.attr("parse_float"),
                             common.attr("parse_number"));
    bind_report<Match::size>(cls, t.match.record.name, "成回", t.match.record.fields,
                             t.match.record.input, common.attr("parse_float"),
                             common.attr("parse_number"));
    bind_order_protocol<Book, Reply, Match>(cls, p);
}

}  // namespace korvex::py
