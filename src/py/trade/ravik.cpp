// korvex.trade.ravik: the domestic order protocol object. Ravik numbers and encodes order
// requests and keeps the order book: five dictionaries holding the one live DOrderReply of each
// order under every key it has acquired, the same object the application receives, so a later
// report changes what the application already holds. The rules that move an order (quantities,
// status, markers) are core functions over the few fields they read; this file reads those
// fields, writes back what changed and files records. Every operation runs under the
// interpreter lock without releasing it, which makes each one atomic against the other thread.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <ctime>
#include <string>
#include <string_view>

#include "core/text/repr.h"
#include "core/trade/clock.h"
#include "core/trade/order_body.h"
#include "core/trade/order_rules.h"
#include "core/trade/sequence.h"
#include "core/trade/vocabulary.h"
#include "py/support/args.h"
#include "py/support/record.h"
#include "py/support/reexport.h"
#include "py/trade/ravik_reports.h"

namespace nb = nanobind;
namespace trade = korvex::trade;
using namespace nb::literals;
using korvex::py::utf8;
using namespace korvex::py::ravik;

namespace {

// ---- names and fixed texts, made once and kept for the life of the process --------------

// clang-format off
#define RAVIK_NAMES(X)                                                                        \
    X(brokerid) X(investoracno) X(networkid) X(ordertime) X(orderno) X(subact) X(productkind) \
    X(productid) X(bs) X(ordertype) X(price) X(orderqty) X(nomatchqty) X(matchqty) X(delqty)  \
    X(ordercondition) X(opencloseflag) X(ae) X(odrsrc) X(odrmedia) X(order_src) X(tradedate) \
    X(note) X(op) X(aeflag) X(loginid) X(mdate) X(orderstatus) X(statuscode) X(seq)          \
    X(rawstatus) X(matchtime) X(matchprice) X(matchseq) X(matchpricefoot1)                    \
    X(matchpricefoot2) X(exectype) X(befsqty) X(leavesqty) X(cumqty) X(strip)
// clang-format on

struct Names {
#define RAVIK_DECLARE(n) PyObject* n = nullptr;
    RAVIK_NAMES(RAVIK_DECLARE)
#undef RAVIK_DECLARE
    std::array<PyObject*, trade::kOrderFieldCount> order{};
} N;

// A new reference; the fixed texts below are made once and never released.
PyObject* new_text(std::string_view s) {
    PyObject* o = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (!o) throw nb::python_error();
    return o;
}

// Status texts and codes as interpreter texts, indexed by trade::Status.
struct StatusTexts {
    PyObject* text[8]{};
    PyObject* code[8]{};
    PyObject *ordering, *ordering_cancel, *ordering_del, *ordering_change;
    PyObject *start_code, *cancel_code, *change_code, *rejected_code, *rejected_prefix;
    PyObject *sent_marker, *empty, *order_function;
} S;

struct Imports {
    PyObject* order_reply = nullptr;  // DOrderReply
    PyObject* match_reply = nullptr;  // DMatchReply
    PyObject* service_msg = nullptr;  // ServiceSpec.msg
} I;

void init_texts() {
#define RAVIK_INTERN(n) N.n = PyUnicode_InternFromString(#n);
    RAVIK_NAMES(RAVIK_INTERN)
#undef RAVIK_INTERN
    for (std::size_t i = 0; i < trade::kOrderFieldCount; ++i)
        N.order[i] = PyUnicode_InternFromString(trade::kOrderFields[i]);
    for (int s = 0; s < 8; ++s) {
        const auto pair = trade::status_pair(static_cast<trade::Status>(s));
        S.text[s] = new_text(pair.text);
        S.code[s] = new_text(pair.code);
    }
    S.ordering = new_text(trade::kOrdering);
    S.ordering_cancel = new_text(trade::kOrderingCancel);
    S.ordering_del = new_text(trade::kOrderingDel);
    S.ordering_change = new_text(trade::kOrderingChange);
    S.start_code = new_text(trade::kStartCode);
    S.cancel_code = new_text(trade::kOrderedCancelCode);
    S.change_code = new_text(trade::kOrderedChangeCode);
    S.rejected_code = new_text(trade::kRejectedCode);
    S.rejected_prefix = new_text(trade::kRejectedPrefix);
    S.sent_marker = new_text(std::string_view(&trade::kMarkSent, 1));
    S.empty = new_text("");
    S.order_function = new_text("200");
}

// ---- attribute and table helpers ------------------------------------------------------------

nb::object get(nb::handle obj, PyObject* name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

void set(nb::handle obj, PyObject* name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) != 0) throw nb::python_error();
}
void set(nb::handle obj, PyObject* name, std::string_view value) {
    set(obj, name, nb::steal(new_text(value)));
}
void set(nb::handle obj, PyObject* name, std::int64_t value) {
    set(obj, name, nb::int_(value));
}
void copy(nb::handle to, nb::handle from, PyObject* name) {
    set(to, name, get(from, name));
}

// An empty text; any other value, text or not, counts as a key.
bool is_empty(nb::handle v) {
    return PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) == 0;
}

// A code field as text; a value that is not text matches no code.
std::string_view code_of(nb::handle v) {
    return PyUnicode_Check(v.ptr()) ? utf8(v) : std::string_view("\x7f", 1);
}

nb::handle lookup(const nb::dict& table, nb::handle key) {
    PyObject* v = PyDict_GetItemWithError(table.ptr(), key.ptr());
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v;
}

void file(const nb::dict& table, nb::handle key, nb::handle record) {
    if (PyDict_SetItem(table.ptr(), key.ptr(), record.ptr()) != 0) throw nb::python_error();
}

nb::object strip(nb::handle v) {
    PyObject* r = PyObject_CallMethodObjArgs(v.ptr(), N.strip, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object make(PyObject* type) {
    PyObject* r = PyObject_CallObject(type, nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// A quantity of a record or report (`owner` names it in the error). Integers only; a whole
// float (an application may give 5.0) is read as its integer.
std::int64_t quantity(const char* owner, PyObject* name, nb::handle v) {
    if (PyLong_Check(v.ptr())) {
        const long long n = PyLong_AsLongLong(v.ptr());
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        return n;
    }
    if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AS_DOUBLE(v.ptr());
        if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    PyErr_Format(PyExc_TypeError, "%s.%U holds %s, not an integer quantity", owner, name,
                 Py_TYPE(v.ptr())->tp_name);
    throw nb::python_error();
}
std::int64_t quantity(nb::handle record, PyObject* name) {
    return quantity("DOrderReply", name, get(record, name));
}

// ---- order records ----------------------------------------------------------------------

// The fields of a kept record that the rules read, with the objects their texts live in.
struct RecordState {
    nb::object condition, rawstatus;
    trade::OrderState s;
};

RecordState read_state(nb::handle rec) {
    RecordState st;
    st.s.orderqty = quantity(rec, N.orderqty);
    st.s.matchqty = quantity(rec, N.matchqty);
    st.s.delqty = quantity(rec, N.delqty);
    st.s.nomatchqty = quantity(rec, N.nomatchqty);
    st.condition = get(rec, N.ordercondition);
    if (PyUnicode_Check(st.condition.ptr())) st.s.ordercondition = utf8(st.condition);
    nb::object code = get(rec, N.statuscode);
    st.s.frozen = PyUnicode_Check(code.ptr()) && utf8(code) == trade::kFrozenCode;
    st.rawstatus = get(rec, N.rawstatus);
    if (!PyUnicode_Check(st.rawstatus.ptr())) {
        PyErr_Format(PyExc_TypeError, "DOrderReply.rawstatus holds %s, not text",
                     Py_TYPE(st.rawstatus.ptr())->tp_name);
        throw nb::python_error();
    }
    st.s.rawstatus = utf8(st.rawstatus);
    return st;
}

// Writes what a report changed. `report_text`/`report_code` serve Status::FromReport.
void write_change(nb::handle rec, const trade::OrderChange& c, nb::handle rawstatus,
                  nb::handle report_text = {}, nb::handle report_code = {}) {
    if (c.matchqty) set(rec, N.matchqty, *c.matchqty);
    if (c.delqty) set(rec, N.delqty, *c.delqty);
    if (c.nomatchqty) set(rec, N.nomatchqty, *c.nomatchqty);
    if (c.status == trade::Status::FromReport) {
        set(rec, N.orderstatus, report_text);
        set(rec, N.statuscode, report_code);
    } else if (c.status != trade::Status::Keep) {
        const auto s = static_cast<int>(c.status);
        set(rec, N.orderstatus, S.text[s]);
        set(rec, N.statuscode, S.code[s]);
    }
    if (!c.markers.empty()) {
        nb::object markers = nb::steal(new_text(c.markers));
        PyObject* joined = PyUnicode_Concat(rawstatus.ptr(), markers.ptr());
        if (!joined) throw nb::python_error();
        set(rec, N.rawstatus, nb::steal(joined));
    }
}

std::string now(const char* format) {
    return trade::local_time(format);
}

// ---- the protocol object ----------------------------------------------------------------

struct Ravik {
    nb::dict seq_data, new_seq_data, orderno_data, match_data, networkid_data;
    trade::SequenceCounter counter;
};

// Text forms of the 29 request fields as str() writes them, and the objects they live in.
struct RequestTexts {
    trade::OrderTexts view{};
    std::array<nb::object, trade::kOrderFieldCount> holder;
    std::array<std::string, trade::kOrderFieldCount> formatted;
};

void read_request(nb::handle obj, RequestTexts& t) {
    for (std::size_t i = 0; i < trade::kOrderFieldCount; ++i) {
        nb::object v = get(obj, N.order[i]);
        PyObject* p = v.ptr();
        if (PyUnicode_CheckExact(p)) {
            t.view[i] = utf8(v);
            t.holder[i] = std::move(v);
            continue;
        }
        if (PyLong_CheckExact(p)) {
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(p, &overflow);
            if (!overflow && !(n == -1 && PyErr_Occurred())) {
                t.view[i] = t.formatted[i] = korvex::text::int_repr(n);
                continue;
            }
            PyErr_Clear();
        } else if (PyFloat_CheckExact(p)) {
            t.view[i] = t.formatted[i] = korvex::text::float_repr(PyFloat_AS_DOUBLE(p));
            continue;
        }
        PyObject* s = PyObject_Str(p);
        if (!s) throw nb::python_error();
        t.holder[i] = nb::steal(s);
        t.view[i] = utf8(t.holder[i]);
    }
}

// `(obj)` or `(anything, obj)`: the leading argument, a client object, is ignored.
nb::object request_argument(const char* qualname, nb::args args, nb::kwargs kwargs) {
    const std::size_t skip = PyTuple_GET_SIZE(args.ptr()) == 2 ? 1 : 0;
    return korvex::py::bind_arguments(qualname, {{"obj", {}}}, args.ptr(), kwargs.ptr(), skip)[0];
}

nb::bytes convert_to_bytes(nb::args args, nb::kwargs kwargs) {
    RequestTexts t;
    read_request(request_argument("Ravik.convert_to_bytes", args, kwargs), t);
    return korvex::py::to_bytes(trade::order_body(t.view));
}

nb::str convert_to_str(nb::args args, nb::kwargs kwargs) {
    RequestTexts t;
    read_request(request_argument("Ravik.convert_to_str", args, kwargs), t);
    return korvex::py::to_str(trade::signed_text(t.view));
}

std::string getseq(Ravik& r) {
    return r.counter.next();
}

// A new order's record, filled from the request.
nb::object book_new_order(Ravik& r, nb::handle obj, const nb::str& seq) {
    const std::time_t clock = std::time(nullptr);
    nb::object rec = make(I.order_reply);
    set(rec, N.seq, seq);
    set(rec, N.ordertime, trade::local_time(clock, trade::kTimeFormat));
    set(rec, N.mdate, trade::local_time(clock, trade::kDateTimeFormat));
    for (PyObject* name :
         {N.orderno, N.productkind, N.brokerid, N.investoracno, N.subact, N.productid, N.bs,
          N.ordertype, N.price, N.orderqty, N.ordercondition, N.opencloseflag})
        copy(rec, obj, name);
    for (PyObject* name : {N.matchqty, N.nomatchqty, N.delqty}) set(rec, name, std::int64_t{0});
    set(rec, N.statuscode, S.start_code);
    set(rec, N.orderstatus, S.ordering);
    for (PyObject* name : {N.ae, N.odrmedia, N.order_src}) copy(rec, obj, name);
    set(rec, N.tradedate, trade::local_time(clock, trade::kDateFormat));
    for (PyObject* name : {N.op, N.aeflag, N.loginid, N.note}) copy(rec, obj, name);
    set(rec, N.rawstatus, S.sent_marker);
    file(r.seq_data, seq, rec);
    return rec;
}

// Numbers the request, builds its frame and only then books it, so a request that cannot be
// framed leaves no pending order behind.
nb::tuple order_send(Ravik& r, nb::handle obj) {
    RequestTexts t;
    read_request(obj, t);
    if (auto bad = trade::field_with_control(t.view))
        throw nb::value_error(
            ("field '" + std::string(trade::kOrderFields[*bad]) + "' contains a control character")
                .c_str());

    const std::string seq_text = r.counter.next();
    if (seq_text.size() > trade::kSeqFieldWidth)
        throw nb::value_error(
            ("sequence number " + seq_text + " does not fit the 10-byte header field").c_str());
    nb::str seq = korvex::py::to_str(seq_text);

    const nb::object exectype = get(obj, N.exectype);
    const std::string_view ex = code_of(exectype);
    const bool cancel = ex == trade::kCancelOrder;
    const bool change = ex == trade::kChangeOrder || ex == trade::kChangeOrderUpper;
    const bool reduce = ex == trade::kDeleteOrder;
    nb::object kept;
    if (cancel || change || reduce) {
        nb::object orderno = get(obj, N.orderno);
        kept = nb::borrow(lookup(r.orderno_data, orderno));
        if (!kept.is_valid()) {
            PyErr_SetObject(PyExc_KeyError, orderno.ptr());
            throw nb::python_error();
        }
    }

    const std::string body = trade::order_body(t.view);
    nb::object frames = nb::borrow(I.service_msg)(
        nb::handle(S.order_function), korvex::py::to_bytes(seq_text), korvex::py::to_bytes(body));
    nb::object msg = frames[0], plain = frames[1];

    if (ex == trade::kNewOrder) {
        book_new_order(r, obj, seq);
    } else if (kept.is_valid()) {
        if (change)
            for (PyObject* name : {N.ordertype, N.ordercondition, N.price}) copy(kept, obj, name);
        copy(kept, obj, N.note);
        set(kept, N.statuscode, cancel ? S.cancel_code : change ? S.change_code : S.start_code);
        set(kept, N.orderstatus,
            cancel   ? S.ordering_cancel
            : change ? S.ordering_change
                     : S.ordering_del);
        if (!reduce) set(kept, N.rawstatus, S.sent_marker);
        file(r.new_seq_data, seq, kept);
    }
    return nb::make_tuple(seq, msg, plain);
}

// ---- reports ----------------------------------------------------------------------------

nb::object parse_reply(Ravik& r, const Report300& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle orderno = v[r300::orderno], orinetworkid = v[r300::orinetworkid];
    const std::string_view ex = code_of(v[r300::exectype]);
    const std::int64_t befsqty = quantity("Response300", N.befsqty, v[r300::befsqty]);
    const std::int64_t leavesqty = quantity("Response300", N.leavesqty, v[r300::leavesqty]);

    nb::handle found;
    if (!is_empty(v[r300::oriseq])) found = lookup(r.seq_data, v[r300::oriseq]);
    if (!found && !is_empty(orderno)) found = lookup(r.orderno_data, orderno);

    nb::object rec;
    if (found) {
        rec = nb::borrow(found);
        RecordState st = read_state(rec);
        write_change(rec, trade::apply_order_report(st.s, ex, befsqty, leavesqty), st.rawstatus,
                     v[r300::orderstatus], v[r300::statuscode]);
        if (ex == trade::kNewOrder) {
            if (!is_empty(orinetworkid)) file(r.networkid_data, orinetworkid, rec);
            if (!is_empty(orderno)) file(r.orderno_data, orderno, rec);
        }
    } else {
        rec = make(I.order_reply);
        for (auto [name, pos] : {std::pair{N.productkind, r300::productkind},
                                 {N.brokerid, r300::brokerid},
                                 {N.investoracno, r300::investoracno},
                                 {N.subact, r300::subact},
                                 {N.productid, r300::productid},
                                 {N.bs, r300::bs}})
            set(rec, name, v[pos]);
        set(rec, N.seq, seq);
        write_change(rec, trade::new_from_order_report(ex, befsqty, leavesqty), S.empty,
                     v[r300::orderstatus], v[r300::statuscode]);
        nb::object key = strip(seq);
        if (!is_empty(key)) file(r.seq_data, key, rec);
        if (!is_empty(orinetworkid)) file(r.networkid_data, orinetworkid, rec);
        if (!is_empty(orderno)) file(r.orderno_data, orderno, rec);
    }

    for (auto [name, pos] : {std::pair{N.orderno, r300::orderno},
                             {N.ordertime, r300::ordertime},
                             {N.networkid, r300::networkid}})
        set(rec, name, v[pos]);
    set(rec, N.opencloseflag, strip(v[r300::opencloseflag]));
    for (auto [name, pos] : {std::pair{N.ordertype, r300::ordertype},
                             {N.ordercondition, r300::ordercondition},
                             {N.orderqty, r300::orderqty},
                             {N.price, r300::price},
                             {N.ae, r300::ae},
                             {N.odrsrc, r300::odrsrc},
                             {N.odrmedia, r300::odrmedia},
                             {N.order_src, r300::order_src},
                             {N.tradedate, r300::tradedate},
                             {N.op, r300::op},
                             {N.aeflag, r300::aeflag},
                             {N.loginid, r300::loginid}})
        set(rec, name, v[pos]);
    set(rec, N.mdate, now(trade::kDateTimeFormat));
    return rec;
}

// Applies one fill. A fill is remembered as seen only once it has been applied, and an empty
// execution id is never taken as a repeat.
nb::object parse_match(Ravik& r, const Report301& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle execid = v[r301::execid], orderno = v[r301::orderno],
                     networkid = v[r301::networkid];
    const bool keyed = !is_empty(execid);
    if (keyed && lookup(r.match_data, execid)) return nb::none();
    const std::string_view ex = code_of(v[r301::exectype]);
    const std::string stamp = now(trade::kDateTimeFormat);

    nb::object match = make(I.match_reply);
    for (auto [name, pos] : {std::pair{N.brokerid, r301::brokerid},
                             {N.investoracno, r301::investoracno},
                             {N.networkid, r301::networkid},
                             {N.matchtime, r301::matchtime},
                             {N.orderno, r301::orderno},
                             {N.subact, r301::subact},
                             {N.productkind, r301::productkind},
                             {N.productid, r301::productid},
                             {N.bs, r301::bs},
                             {N.matchprice, r301::matchprice},
                             {N.matchqty, r301::matchqty},
                             {N.matchseq, r301::execid},
                             {N.matchpricefoot1, r301::matchprice1},
                             {N.matchpricefoot2, r301::matchprice2}})
        set(match, name, v[pos]);
    set(match, N.mdate, stamp);

    nb::object key = strip(seq);
    nb::handle found;
    if (!is_empty(key)) found = lookup(r.seq_data, key);
    if (!found && !is_empty(orderno)) found = lookup(r.orderno_data, orderno);

    nb::object rec;
    if (found) {
        rec = nb::borrow(found);
        const std::int64_t filled = quantity("Response301", N.matchqty, v[r301::matchqty]);
        RecordState st = read_state(rec);
        set(rec, N.orderno, orderno);
        set(rec, N.tradedate, v[r301::tradedate]);
        const int has_seq = PyObject_IsTrue(get(rec, N.seq).ptr());
        if (has_seq < 0) throw nb::python_error();
        if (!has_seq) set(rec, N.seq, seq);
        set(rec, N.mdate, stamp);
        set(rec, N.networkid, networkid);
        write_change(rec, trade::apply_match_report(st.s, ex, filled), st.rawstatus);
    } else {
        const std::int64_t leaves = quantity("Response301", N.leavesqty, v[r301::leavesqty]);
        const std::int64_t cum = quantity("Response301", N.cumqty, v[r301::cumqty]);
        rec = make(I.order_reply);
        for (auto [name, pos] : {std::pair{N.networkid, r301::networkid},
                                 {N.orderno, r301::orderno},
                                 {N.productkind, r301::productkind},
                                 {N.brokerid, r301::brokerid},
                                 {N.investoracno, r301::investoracno},
                                 {N.subact, r301::subact},
                                 {N.productid, r301::productid},
                                 {N.bs, r301::bs},
                                 {N.price, r301::matchprice}})
            set(rec, name, v[pos]);
        set(rec, N.seq, seq);
        set(rec, N.mdate, stamp);
        write_change(rec, trade::new_from_match_report(ex, leaves, cum), S.empty);
        if (!is_empty(key)) file(r.seq_data, key, rec);
        if (!is_empty(networkid)) file(r.networkid_data, networkid, rec);
        if (!is_empty(orderno)) file(r.orderno_data, orderno, rec);
    }
    if (keyed) file(r.match_data, execid, match);
    return nb::make_tuple(rec, match);
}

nb::object parse_error(Ravik& r, nb::handle returncode, nb::handle message, nb::handle seq) {
    const int present = PyObject_IsTrue(seq.ptr());
    if (present < 0) throw nb::python_error();
    if (!present) return nb::none();
    nb::object found = nb::borrow(lookup(r.seq_data, seq));
    if (!found.is_valid()) found = nb::borrow(lookup(r.new_seq_data, seq));
    if (!found.is_valid()) return nb::none();
    nb::object text = nb::str("{}{} {}").format(nb::handle(S.rejected_prefix), returncode, message);
    set(found, N.orderstatus, text);
    set(found, N.statuscode, S.rejected_code);
    set(found, N.mdate, now(trade::kDateTimeFormat));
    return found;
}

// ---- class --------------------------------------------------------------------------------

void add_constants(nb::handle cls) {
    const std::pair<const char*, std::string_view> constants[] = {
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
        {"NEW_ORDER", trade::kNewOrder},
        {"CANCEL_ORDER", trade::kCancelOrder},
        {"DELETE_ORDER", trade::kDeleteOrder},
        {"CHANGE_ORDER", trade::kChangeOrder},
        {"ERROR_REPLY", trade::kErrorReply},
        {"PART_MATCH", trade::kPartMatch},
        {"FULL_MATCH", trade::kFullMatch},
        {"ODRSRC", trade::kOdrSrc},
        {"ODRMEDIA", trade::kOdrMedia},
        {"ORDER_SRC", trade::kOrderSrc},
        {"INFOR_SRC", trade::kInforSrc},
    };
    for (const auto& [name, value] : constants) nb::setattr(cls, name, korvex::py::to_str(value));
}

void add_send200(nb::handle cls) {
    using korvex::py::Field;
    std::vector<Field> fields;
    for (const char* name : trade::kOrderFields) {
        const std::string_view n = name;
        nb::object value = nb::str("");
        if (n == "price" || n == "orderqty")
            value = nb::int_(0);
        else if (n == "odrsrc")
            value = korvex::py::to_str(trade::kOdrSrc);
        else if (n == "odrmedia")
            value = korvex::py::to_str(trade::kOdrMedia);
        else if (n == "order_src")
            value = korvex::py::to_str(trade::kOrderSrc);
        else if (n == "infor_src")
            value = korvex::py::to_str(trade::kInforSrc);
        else if (n == "id")
            value = nb::str("N");
        else if (n == "aeflag")
            value = nb::str("0");
        const char* type = n == "price" || n == "orderqty" ? "float" : "str";
        fields.push_back({name, type, value});
    }
    korvex::py::make_record_class(cls, {"Send200", "", fields, korvex::py::RecordKind::Plain});
}

}  // namespace

NB_MODULE(ravik, m) {
    korvex::py::import_all(m, "korvex.core.linkwell");
    korvex::py::import_all(m, "korvex.core.wirepact");
    korvex::py::import_all(m, "korvex.core.common");
    korvex::py::import_all(m, "korvex.trade.mondrel");
    init_texts();
    I.order_reply = nb::getattr(m, "DOrderReply").release().ptr();
    I.match_reply = nb::getattr(m, "DMatchReply").release().ptr();
    I.service_msg = nb::getattr(nb::getattr(m, "ServiceSpec"), "msg").release().ptr();
    nb::object common = nb::getattr(m, "Common");

    auto cls = nb::class_<Ravik>(m, "Ravik", nb::dynamic_attr());
    add_constants(cls);
    add_send200(cls);
    bind_report(cls, "Response300", "回報資料", kReport300, common.attr("parse_float"),
                common.attr("parse_number"));
    bind_report(cls, "Response301", "成回", kReport301, common.attr("parse_float"),
                common.attr("parse_number"));
    cls.def(nb::init<>())
        .def("order_send", &order_send, "obj"_a)
        .def("parse_reply", &parse_reply, "obj"_a, "seq"_a)
        .def("parse_match", &parse_match, "obj"_a, "seq"_a)
        .def("parse_error", &parse_error, "returncode"_a, "message"_a, "seq"_a)
        .def_static("convert_to_bytes", &convert_to_bytes)
        .def_static("convert_to_str", &convert_to_str)
        .def("getseq", &getseq)
        .def_ro("_SeqData", &Ravik::seq_data)
        .def_ro("_NewSeqData", &Ravik::new_seq_data)
        .def_ro("_ordernoData", &Ravik::orderno_data)
        .def_ro("_matchData", &Ravik::match_data)
        .def_ro("_NetWorkidData", &Ravik::networkid_data)
        .def_prop_rw(
            "_order_current_serial", [](Ravik& r) { return r.counter.value(); },
            [](Ravik& r, std::int64_t v) { r.counter.set_value(v); })
        .def_prop_rw(
            "_beginseq", [](Ravik& r) { return r.counter.prefix(); },
            [](Ravik& r, std::string p) { r.counter.set_prefix(std::move(p)); });
}
