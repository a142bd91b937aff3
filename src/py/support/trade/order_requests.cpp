#include "py/support/trade/order_requests.h"

#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/number.h"
#include "core/trade/clock.h"
#include "core/trade/order_body.h"
#include "core/trade/quantity.h"
#include "core/trade/request_frame.h"
#include "core/trade/vocabulary.h"
#include "core/wire/frame.h"
#include "core/wire/too_long.h"
#include "py/support/fast/field_setter.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/packing.h"
#include "py/support/interp/values.h"
#include "py/support/records/request_fields.h"
#include "py/support/trade/order_amendments.h"

namespace korvex::py {

namespace {

using Kind = PreparedRequest::Kind;

Kind kind_of(std::string_view ex) {
    if (ex == trade::kNewOrder) return Kind::kNewOrder;
    if (ex == trade::kCancelOrder) return Kind::kCancel;
    if (ex == trade::kChangeOrder || ex == trade::kChangeOrderUpper) return Kind::kChange;
    if (ex == trade::kDeleteOrder) return Kind::kReduce;
    return Kind::kOther;
}

bool is_amendment(Kind kind) {
    return kind == Kind::kCancel || kind == Kind::kChange || kind == Kind::kReduce;
}

void read_request(const OrderProtocol& p, nb::handle obj, RequestFields& t) {
    read_request(obj, p.request_names, t);
}

// Request field `at` as getattr() gives it now: as it was read, where it was read from the
// request's attribute dictionary (nothing has changed that since).
nb::object request_field(const OrderProtocol& p, nb::handle request, const RequestFields& t,
                         std::size_t at) {
    return t.from_dict ? t.value[at] : get_attr(request, p.request_names[at]);
}

[[noreturn]] void refuse_value(std::string_view field, nb::handle value, const char* wanted) {
    raise_error(PyExc_ValueError, ("field '" + std::string(field) + "' holds " +
                                   text_utf8(nb::repr(value)) + ", not " + wanted)
                                      .c_str());
}

// Refuses, naming the field, a request that the wire or the book could not carry: a control
// character would break the field layout; a price whose text is not a number ("None", "nan",
// "True") would reach the broker as if it were one; and the reports of an order whose quantity
// is not a whole number could not be applied to its record, nor those of one beyond
// trade::kMaxRequestLots be read. `new_terms`: the request sets its own price (a new order or a
// price change).
void check_request(const OrderProtocol& p, nb::handle request, const RequestFields& t,
                   bool new_terms) {
    if (auto bad = trade::field_with_control(t.view()))
        raise_error(PyExc_ValueError, ("field '" + std::string(p.t->request_fields[*bad]) +
                                       "' contains a control character")
                                          .c_str());
    for (const OrderProtocol::Price& f : p.prices)
        if ((new_terms || f.every_request) && !text::is_number_text(t.text[f.index]))
            refuse_value(p.t->request_fields[f.index], request_field(p, request, t, f.index),
                         "a number");
    for (std::size_t at : p.quantities) {
        nb::object v = request_field(p, request, t, at);
        switch (request_lots(v)) {
            case RequestLots::kFit:
                break;
            case RequestLots::kNotWhole:
                refuse_value(p.t->request_fields[at], v, "a whole number");
            case RequestLots::kBeyondReports:
                refuse_value(p.t->request_fields[at], v,
                             ("a number of lots that its reports carry back exactly (at most " +
                              std::to_string(trade::kMaxRequestLots) + " lots either way)")
                                 .c_str());
        }
    }
}

// The field a body too long for its frame is blamed on: the longest, leaving out oridata and
// signdata, which a signed request makes from the others.
[[gnu::cold]] std::string_view too_long_field(const OrderProtocol& p, const RequestFields& t) {
    std::vector<wire::NamedField> fields;
    for (std::size_t i = 0; i < t.count; ++i)
        if (i != p.t->oridata && i != p.t->signdata)
            fields.push_back({p.t->request_fields[i], t.text[i]});
    return wire::longest_field(fields);
}

// A new order's record, filled from the request: one clock reading serves every time field;
// quantities at zero, the pending status, the request's source and login fields and the sent
// marker. Its `seq` is set when it is booked.
nb::object new_order_record(const OrderProtocol& p, nb::handle request, const RequestFields& t) {
    const BookNames& n = book_names();
    const BookTexts& texts = book_texts();
    const std::time_t clock = trade::wall_clock_now();
    nb::object rec = book_record(p, p.order_reply);
    FieldBatch f;
    auto copy = [&](std::size_t at) {
        f.add(p.request_names[at], request_field(p, request, t, at));
    };
    f.add_new(n.ordertime, new_text(trade::local_time(clock, trade::kTimeFormat)));
    f.add_new(n.mdate, new_text(trade::local_time(clock, trade::kDateTimeFormat)));
    for (std::size_t at : p.booked) copy(at);
    for (PyObject* name : {n.matchqty, n.nomatchqty, n.delqty}) f.add_new(name, PyLong_FromLong(0));
    f.add(n.statuscode, texts.start_code);
    f.add(n.orderstatus, texts.ordering);
    for (std::size_t at : p.sources) copy(at);
    f.add_new(n.tradedate, new_text(trade::local_time(clock, trade::kDateFormat)));
    for (std::size_t at : p.logins) copy(at);
    f.add(n.rawstatus, texts.sent_marker);
    f.set_on(rec);
    if (p.t->on_book) p.t->on_book(rec, request);  // its fields are none of the above
    return rec;
}

// `(obj)` or `(anything, obj)`: a leading argument (the client object) is ignored.
nb::object request_argument(const char* qualname, nb::args args, nb::kwargs kwargs) {
    const std::size_t skip = PyTuple_GET_SIZE(args.ptr()) == 2 ? 1 : 0;
    return bind_arguments(qualname, {{"obj", {}}}, args.ptr(), kwargs.ptr(), skip)[0];
}

}  // namespace

nb::bytes convert_to_bytes(const OrderProtocol& p, nb::args args, nb::kwargs kwargs) {
    RequestFields t;
    read_request(p, request_argument(p.bytes_qualname.c_str(), args, kwargs), t);
    return to_bytes(trade::order_body(t.view()));
}

nb::str convert_to_str(const OrderProtocol& p, nb::args args, nb::kwargs kwargs) {
    RequestFields t;
    read_request(p, request_argument(p.str_qualname.c_str(), args, kwargs), t);
    return to_str(trade::signed_text(t.view(), p.t->oridata, p.t->signdata));
}

PreparedRequest prepare_request(const OrderProtocol& p, nb::handle request) {
    RequestFields t;
    read_request(p, request, t);
    PreparedRequest r;
    r.request = request;
    r.kind = kind_of(code_text(request_field(p, request, t, p.exectype)));
    check_request(p, request, t, r.kind == Kind::kNewOrder || r.kind == Kind::kChange);
    r.body = trade::order_body(t.view());
    if (r.body.size() > wire::kMaxBody)
        raise_failure(wire::field_too_long(too_long_field(p, t), r.body.size()));
    if (r.kind == Kind::kNewOrder) r.record = new_order_record(p, request, t);
    return r;
}

SentRequest send_prepared(const OrderProtocol& p, OrderBook& b, const PreparedRequest& r) {
    const trade::SequenceNumber drawn = b.counter.draw();
    if (!drawn.fits()) raise_failure({FailureKind::kSeqTooLong, trade::overflow_text(drawn)});
    const std::string& seq_text = drawn.text;
    nb::str seq = to_str(seq_text);

    nb::object booked;
    if (is_amendment(r.kind)) booked = amended_order(p, b, r.request);

    SentRequest sent{seq, value_or_raise(trade::request_frame(p.function, seq_text, r.body))};

    if (r.kind == Kind::kNewOrder) {
        set_record_field(r.record.ptr(), book_names().seq, seq.ptr());
        file(b.seq_data, seq, r.record);
    } else if (booked.is_valid()) {
        mark_pending(p, b, booked, r.request, r.kind, seq, seq_text);
    }
    return sent;
}

SentRequest send_request(const OrderProtocol& p, OrderBook& b, nb::handle request) {
    return send_prepared(p, b, prepare_request(p, request));
}

nb::tuple send_order(const OrderProtocol& p, OrderBook& b, nb::handle request) {
    SentRequest sent = send_request(p, b, request);
    return nb::make_tuple(sent.seq, to_bytes(sent.frame.sent), to_bytes(sent.frame.plain));
}

}  // namespace korvex::py
