#include "py/support/trade/order_protocol.h"

#include <array>
#include <ctime>
#include <memory>
#include <span>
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
#include "py/support/fast/module_class.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/packing.h"
#include "py/support/interp/values.h"
#include "py/support/records/record.h"
#include "py/support/records/request_fields.h"

namespace korvex::py {

namespace {

// Status texts, codes and markers as interpreter texts, made on first use and kept for the life
// of the process. Status texts and codes are indexed by trade::Status.
inline constexpr int kStatusCount = static_cast<int>(trade::Status::MatchedPart) + 1;
struct BookTexts {
    PyObject* status_text[kStatusCount]{};
    PyObject* status_code[kStatusCount]{};
    PyObject *ordering, *ordering_cancel, *ordering_del, *ordering_change;
    PyObject *start_code, *cancel_code, *del_code, *change_code, *rejected_code, *rejected_prefix;
    PyObject* sent_marker;
};

PyObject* intern(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw nb::python_error();
    return o;
}

BookTexts make_texts() {
    BookTexts t;
    for (int s = 0; s < kStatusCount; ++s) {
        const auto pair = trade::status_pair(static_cast<trade::Status>(s));
        t.status_text[s] = new_text(pair.text);
        t.status_code[s] = new_text(pair.code);
    }
    t.ordering = new_text(trade::kOrdering);
    t.ordering_cancel = new_text(trade::kOrderingCancel);
    t.ordering_del = new_text(trade::kOrderingDel);
    t.ordering_change = new_text(trade::kOrderingChange);
    t.start_code = new_text(trade::kStartCode);
    t.cancel_code = new_text(trade::kOrderedCancelCode);
    t.del_code = new_text(trade::kOrderedDelCode);
    t.change_code = new_text(trade::kOrderedChangeCode);
    t.rejected_code = new_text(trade::kRejectedCode);
    t.rejected_prefix = new_text(trade::kRejectedPrefix);
    t.sent_marker = new_text(std::string_view(&trade::kMarkSent, 1));
    return t;
}

const BookTexts& book_texts() {
    static constinit MadeOnce<const BookTexts> texts{
        [] { return std::make_unique<const BookTexts>(make_texts()); }};
    return *texts;
}

BookNames make_names() {
    BookNames n;
#define KORVEX_BOOK_NAME(name) n.name = intern(#name);
    KORVEX_BOOK_NAMES(KORVEX_BOOK_NAME)
#undef KORVEX_BOOK_NAME
    return n;
}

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

// The kept order an amendment names; KeyError when the book lacks it.
nb::object amended_order(const OrderProtocol& p, const OrderBook& b, nb::handle request) {
    nb::object orderno = get_attr(request, book_names().orderno);
    nb::handle kept;
    if (p.t->empty_orderno_is_key || !is_empty_text(orderno)) kept = find(b.orderno_data, orderno);
    if (!kept) {
        PyErr_SetObject(PyExc_KeyError, orderno.ptr());
        throw nb::python_error();
    }
    return nb::borrow(kept);
}

// A sent amendment: the kept record takes the request's terms (a change) and note, kept with
// what they replace until the broker answers, shows the request pending, and is filed under the
// amendment's own number.
void mark_pending(const OrderProtocol& p, OrderBook& b, nb::handle kept, nb::handle request,
                  Kind kind, const nb::str& seq, std::string_view seq_text) {
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    const std::array<PyObject*, 4> terms = {n.ordertype, n.ordercondition, n.price, n.note};
    std::span<PyObject* const> written = terms;
    if (kind != Kind::kChange) written = written.last(1);
    b.pending.sent(seq_text, kept, written);
    for (PyObject* name : written) copy_attr(kept, request, name);
    set_attr(kept, n.statuscode,
             kind == Kind::kCancel   ? t.cancel_code
             : kind == Kind::kChange ? t.change_code
                                     : p.reduce_code);
    set_attr(kept, n.orderstatus,
             kind == Kind::kCancel   ? t.ordering_cancel
             : kind == Kind::kChange ? t.ordering_change
                                     : t.ordering_del);
    if (kind != Kind::kReduce) set_attr(kept, n.rawstatus, t.sent_marker);
    file(b.new_seq_data, seq, kept);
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

// ---- the book ----------------------------------------------------------------------------

std::string stamp_now() {
    return trade::local_time(trade::kDateTimeFormat);
}

// The book's record for a sequence text, else for the order number. An empty text finds nothing.
nb::handle find_order(const OrderBook& b, nb::handle key, nb::handle orderno) {
    nb::handle found;
    if (!is_empty_text(key)) found = find(b.seq_data, key);
    if (!found && !is_empty_text(orderno)) found = find(b.orderno_data, orderno);
    return found;
}

// Files a record made from a report under each of its keys that is not empty.
void file_new_order(OrderBook& b, nb::handle key, nb::handle networkid, nb::handle orderno,
                    nb::handle rec) {
    if (!is_empty_text(key)) file(b.seq_data, key, rec);
    if (!is_empty_text(networkid)) file(b.networkid_data, networkid, rec);
    if (!is_empty_text(orderno)) file(b.orderno_data, orderno, rec);
}

// A new order's record, filled from the request: one clock reading serves every time field;
// quantities at zero, the pending status, the request's source and login fields and the sent
// marker. Its `seq` is set when it is booked.
// A new record of the book's class `name`: what the protocol module's namespace holds under it.
nb::object book_record(const OrderProtocol& p, PyObject* name) {
    return make_plain(module_class(p.names, name).ptr());
}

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

// ---- what a report changes --------------------------------------------------------------

void copy_fields(nb::handle rec, std::span<const nb::object> v, const FieldSets& fields) {
    for (const FieldSet& f : fields) {
        if (f.strip)
            set_attr(rec, f.name, stripped(v[f.pos]));
        else
            set_attr(rec, f.name, v[f.pos]);
    }
}

// Quantities, status and markers. `report_text`/`report_code` serve Status::FromReport.
void write_change(const OrderProtocol& p, nb::handle rec, const trade::OrderChange& c,
                  nb::handle report_text = {}, nb::handle report_code = {}) {
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    if (c.matchqty) set_attr(rec, n.matchqty, *c.matchqty);
    if (c.delqty) set_attr(rec, n.delqty, *c.delqty);
    if (c.nomatchqty) set_attr(rec, n.nomatchqty, *c.nomatchqty);
    if (c.status == trade::Status::FromReport) {
        set_attr(rec, n.orderstatus, report_text);
        set_attr(rec, n.statuscode, report_code);
    } else if (c.status != trade::Status::Keep) {
        const auto s = static_cast<int>(c.status);
        set_attr(rec, n.orderstatus, t.status_text[s]);
        set_attr(rec, n.statuscode, t.status_code[s]);
    }
    if (c.markers.empty() && !p.marker) return;
    nb::object markers = c.markers.empty() ? nb::borrow(p.marker) : nb::steal(new_text(c.markers));
    if (!c.markers.empty() && p.marker) markers = appended(markers, p.marker);
    set_attr(rec, n.rawstatus, appended(get_attr(rec, n.rawstatus), markers));
}

// Where the report field `name` stands; the module fails to load when the report lacks it.
std::size_t position(const ReportClass& report, std::string_view name) {
    for (std::size_t i = 0; i < report.fields.size(); ++i)
        if (report.fields[i].name == name) return i;
    raise_error(PyExc_RuntimeError,
                (std::string(report.name) + " has no field " + std::string(name)).c_str());
}

// Where the request field `name` stands; the module fails to load when the request lacks it.
std::size_t request_position(const OrderProtocolTable& t, std::string_view name) {
    for (std::size_t i = 0; i < t.request_fields.size(); ++i)
        if (t.request_fields[i] == name) return i;
    raise_error(PyExc_RuntimeError,
                (std::string(t.request_record) + " has no field " + std::string(name)).c_str());
}

FieldSets resolve(const ReportClass& report, const FieldCopies& copies) {
    FieldSets out;
    for (const FieldCopy& c : copies)
        out.push_back({intern(c.to), position(report, c.from ? c.from : c.to), c.strip});
    return out;
}

void load_report(LoadedReport& l, const ReportClass& report, const char* networkid) {
    for (const ReportField& f : report.fields) l.names.push_back(intern(f.name));
    l.exectype = position(report, "exectype");
    l.orderno = position(report, "orderno");
    l.networkid = position(report, networkid);
}

std::vector<PyObject*> interned(std::span<const char* const> names) {
    std::vector<PyObject*> out;
    for (const char* name : names) out.push_back(intern(name));
    return out;
}

// `(obj)` or `(anything, obj)`: a leading argument (the client object) is ignored.
nb::object request_argument(const char* qualname, nb::args args, nb::kwargs kwargs) {
    const std::size_t skip = PyTuple_GET_SIZE(args.ptr()) == 2 ? 1 : 0;
    return bind_arguments(qualname, {{"obj", {}}}, args.ptr(), kwargs.ptr(), skip)[0];
}

}  // namespace

const BookNames& book_names() {
    static constinit MadeOnce<const BookNames> names{
        [] { return std::make_unique<const BookNames>(make_names()); }};
    return *names;
}

const OrderProtocol& load_order_protocol(nb::handle module, const OrderProtocolTable& t) {
    auto* p = new OrderProtocol;  // kept for the life of the process, as the class refers to it
    p->t = &t;
    p->bytes_qualname = std::string(t.class_name) + ".convert_to_bytes";
    p->str_qualname = std::string(t.class_name) + ".convert_to_str";
    p->request_names = interned(t.request_fields);
    p->exectype = request_position(t, "exectype");
    for (const char* name : t.quantity_fields) p->quantities.push_back(request_position(t, name));
    for (const PriceField& f : t.price_fields)
        p->prices.push_back({request_position(t, f.name), f.every_request});
    for (const char* name : t.booked) p->booked.push_back(request_position(t, name));
    p->sources = {request_position(t, "ae"), request_position(t, "odrmedia"),
                  request_position(t, "order_src")};
    p->logins = {request_position(t, "op"), request_position(t, "aeflag"),
                 request_position(t, "loginid"), request_position(t, "note")};
    p->function = std::string(t.function_code);
    p->names = nb::borrow(PyModule_GetDict(module.ptr())).release().ptr();
    p->order_reply = intern_forever(t.order_reply);
    p->match_reply = intern_forever(t.match_reply);
    p->reduce_code = new_text(t.reduce_code);
    if (!t.marker.empty()) p->marker = new_text(t.marker);

    const ReportClass& reply = t.reply.record;
    load_report(p->reply, reply, t.reply.networkid);
    if (t.reply.key) p->reply.key = position(reply, t.reply.key);
    p->reply.orderstatus = position(reply, "orderstatus");
    p->reply.statuscode = position(reply, "statuscode");
    p->reply.changed = resolve(reply, t.reply.changed);
    p->reply.kept = resolve(reply, t.reply.kept);
    p->reply.opened = resolve(reply, t.reply.opened);
    p->reply.both = resolve(reply, t.reply.both);

    const ReportClass& match = t.match.record;
    load_report(p->match, match, "networkid");
    p->match.execid = position(match, "execid");
    p->match.tradedate = position(match, "tradedate");
    p->match.match = resolve(match, t.match.match);
    p->match.kept = resolve(match, t.match.kept);
    p->match.opened = resolve(match, t.match.opened);
    return *p;
}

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

    nb::object kept;
    if (is_amendment(r.kind)) kept = amended_order(p, b, r.request);

    SentRequest sent{seq, value_or_raise(trade::request_frame(p.function, seq_text, r.body))};

    if (r.kind == Kind::kNewOrder) {
        set_record_field(r.record.ptr(), book_names().seq, seq.ptr());
        file(b.seq_data, seq, r.record);
    } else if (kept.is_valid()) {
        mark_pending(p, b, kept, r.request, r.kind, seq, seq_text);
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

// ---- reports ----------------------------------------------------------------------------------

nb::object parse_reply(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq) {
    const OrderProtocol::Reply& l = p.reply;
    const OrderReportTable& t = p.t->reply;
    const ReportValues r = l.values(v, t.record.name);
    const nb::handle orderno = v[l.orderno], networkid = v[l.networkid];
    const std::string_view ex = code_text(v[l.exectype]);
    const nb::handle status = v[l.orderstatus], code = v[l.statuscode];

    nb::object rec;
    const nb::object key = l.key ? nb::borrow(v[*l.key]) : stripped(seq);
    const nb::handle found = find_order(b, key, orderno);
    if (found) {
        rec = nb::borrow(found);
        const trade::OrderChange c = value_or_raise(t.rules(rec, r, ex));
        if (ex == trade::kChangeOrder) copy_fields(rec, v, l.changed);
        copy_fields(rec, v, l.kept);
        if (t.kept_takes_seq) set_attr(rec, book_names().seq, seq);
        write_change(p, rec, c, status, code);
        if (ex == trade::kNewOrder) {
            if (!is_empty_text(networkid)) file(b.networkid_data, networkid, rec);
            if (!is_empty_text(orderno)) file(b.orderno_data, orderno, rec);
        }
    } else {
        rec = book_record(p, p.order_reply);
        copy_fields(rec, v, l.opened);
        set_attr(rec, book_names().seq, seq);
        write_change(p, rec, value_or_raise(t.rules({}, r, ex)), status, code);
        file_new_order(b, l.key ? stripped(seq) : key, networkid, orderno, rec);
    }
    copy_fields(rec, v, l.both);
    set_attr(rec, book_names().mdate, stamp_now());
    if (found && !b.pending.empty() && PyUnicode_Check(key.ptr())) {
        if (ex == trade::kErrorReply)
            b.pending.refused(utf8(key), rec);
        else
            b.pending.taken(utf8(key), rec);
    }
    return rec;
}

nb::object parse_match(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq) {
    const OrderProtocol::Match& l = p.match;
    const MatchReportTable& t = p.t->match;
    const BookNames& n = book_names();
    const nb::handle execid = v[l.execid], orderno = v[l.orderno], networkid = v[l.networkid];
    if (!is_empty_text(execid) && find(b.match_data, execid)) return nb::none();
    const ReportValues r = l.values(v, t.record.name);
    const std::string_view ex = code_text(v[l.exectype]);
    const std::string stamp = stamp_now();

    nb::object match = book_record(p, p.match_reply);
    copy_fields(match, v, l.match);
    set_attr(match, n.mdate, stamp);

    const nb::object key = stripped(seq);
    nb::object rec;
    if (nb::handle found = find_order(b, key, orderno)) {
        rec = nb::borrow(found);
        const trade::OrderChange c = value_or_raise(t.rules(rec, r, ex));
        set_attr(rec, n.orderno, orderno);
        set_attr(rec, n.tradedate, v[l.tradedate]);
        if (!is_true(get_attr(rec, n.seq))) set_attr(rec, n.seq, seq);
        set_attr(rec, n.mdate, stamp);
        set_attr(rec, n.networkid, networkid);
        copy_fields(rec, v, l.kept);
        write_change(p, rec, c);
    } else {
        rec = book_record(p, p.order_reply);
        copy_fields(rec, v, l.opened);
        set_attr(rec, n.seq, seq);
        set_attr(rec, n.mdate, stamp);
        write_change(p, rec, value_or_raise(t.rules({}, r, ex)));
        file_new_order(b, key, networkid, orderno, rec);
    }
    if (!is_empty_text(execid)) file(b.match_data, execid, match);
    return nb::make_tuple(rec, match);
}

nb::object reject(OrderBook& b, nb::handle returncode, nb::handle message, nb::handle seq) {
    if (!is_true(seq)) return nb::none();
    nb::object found = nb::borrow(find(b.seq_data, seq));
    if (!found.is_valid()) {
        found = nb::borrow(find(b.new_seq_data, seq));
        if (!found.is_valid()) return nb::none();
        if (PyUnicode_Check(seq.ptr())) b.pending.refused(utf8(seq), found);
    }
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    nb::object status =
        nb::str("{}{} {}").format(nb::handle(t.rejected_prefix), returncode, message);
    set_attr(found, n.orderstatus, status);
    set_attr(found, n.statuscode, t.rejected_code);
    set_attr(found, n.mdate, stamp_now());
    return found;
}

// ---- class ------------------------------------------------------------------------------------

void add_order_constants(nb::handle cls, std::span<const Constant> between) {
    static constexpr Constant statuses[] = {
        {"START", trade::kStartCode},
        {"ORDERING", trade::kOrdering},
        {"ORDERINGCANCEL", trade::kOrderingCancel},
        {"ORDERINGDEL", trade::kOrderingDel},
        {"ORDERINGCHANGE", trade::kOrderingChange},
        {"ORDERED", trade::kOrdered},
        {"ORDEREDCANCEL", trade::kOrderedCancel},
        {"ORDEREDDEL", trade::kOrderedDel},
        {"ORDEREDCHANGE", trade::kOrderedChange},
        {"MATCHED", trade::kMatched},
        {"MATCHEDPART", trade::kMatchedPart},
        {"ORDERED_CODE", trade::kOrderedCode},
        {"ORDEREDCANCEL_CODE", trade::kOrderedCancelCode},
        {"ORDEREDDEL_CODE", trade::kOrderedDelCode},
        {"ORDEREDCHANGE_CODE", trade::kOrderedChangeCode},
        {"MATCHED_CODE", trade::kMatchedCode},
        {"MATCHEDPART_CODE", trade::kMatchedPartCode},
    };
    static constexpr Constant kinds[] = {
        {"NEW_ORDER", trade::kNewOrder},       {"CANCEL_ORDER", trade::kCancelOrder},
        {"DELETE_ORDER", trade::kDeleteOrder}, {"CHANGE_ORDER", trade::kChangeOrder},
        {"ERROR_REPLY", trade::kErrorReply},   {"PART_MATCH", trade::kPartMatch},
        {"FULL_MATCH", trade::kFullMatch},     {"ODRSRC", trade::kOdrSrc},
        {"ODRMEDIA", trade::kOdrMedia},        {"ORDER_SRC", trade::kOrderSrc},
        {"INFOR_SRC", trade::kInforSrc},
    };
    for (auto group :
         {std::span<const Constant>(statuses), between, std::span<const Constant>(kinds)})
        for (const auto& [name, value] : group) nb::setattr(cls, name, to_str(value));
}

void add_request_record(nb::handle cls, const char* name, std::span<const char* const> fields,
                        std::span<const std::pair<const char*, const char*>> numbers) {
    static constexpr std::pair<const char*, const char*> sources[] = {{"odrsrc", "ODRSRC"},
                                                                      {"odrmedia", "ODRMEDIA"},
                                                                      {"order_src", "ORDER_SRC"},
                                                                      {"infor_src", "INFOR_SRC"}};
    std::vector<Field> out;
    for (const char* field : fields) {
        const std::string_view n = field;
        nb::object value = nb::str("");
        const char* type = "str";
        for (const auto& [number, declared] : numbers)
            if (n == number) {
                value = nb::int_(0);
                type = declared;
            }
        for (const auto& [source, constant] : sources)
            if (n == source) value = nb::getattr(cls, constant);
        if (n == "id")
            value = nb::str("N");
        else if (n == "aeflag")
            value = nb::str("0");
        out.push_back({field, type, value});
    }
    make_record_class(cls, {name, "", out, RecordKind::Plain});
}

}  // namespace korvex::py
