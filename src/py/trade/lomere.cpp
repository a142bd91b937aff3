// korvex.trade.lomere: the foreign order protocol object. Lomere numbers and encodes foreign
// requests (function "210", one or two legs) and keeps the foreign order book: five
// dictionaries holding the one live FOrderReply of each order under every key it has acquired,
// the same object the application receives, so a later report changes what the application
// already holds. The quantity and status rules are core functions over the few fields they
// read; this file reads those fields, writes back what changed and files records. Every
// operation runs under the interpreter lock without releasing it, which makes each one atomic
// against the other thread.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trade/clock.h"
#include "core/trade/foreign_order.h"
#include "core/trade/order_body.h"
#include "core/trade/order_rules.h"
#include "core/trade/sequence.h"
#include "core/trade/vocabulary.h"
#include "py/support/args.h"
#include "py/support/pyops.h"
#include "py/support/record.h"
#include "py/support/record_ops.h"
#include "py/support/reexport.h"
#include "py/trade/lomere_reports.h"

namespace nb = nanobind;
namespace trade = korvex::trade;
namespace kp = korvex::py;
using namespace nb::literals;
using namespace korvex::py::lomere;
using kp::copy_attr;
using kp::file;
using kp::find;
using kp::get_attr;
using kp::is_empty_text;
using kp::set_attr;

namespace {

// ---- names and fixed texts, made once and kept for the life of the process --------------

// clang-format off
#define LOMERE_NAMES(X)                                                                       \
    X(seq) X(ordertime) X(mdate) X(orderno) X(productkind) X(brokerid) X(investoracno)        \
    X(subact) X(exchange) X(symbol) X(maturitymonthyear) X(putorcall) X(strikeprice) X(side1) \
    X(symbol2) X(maturitymonthyear2) X(putorcall2) X(strikeprice2) X(side2) X(bs)             \
    X(ordertype) X(price) X(stopprice) X(orderqty) X(pricebase) X(ordercondition)             \
    X(opencloseflag) X(matchqty) X(nomatchqty) X(delqty) X(statuscode) X(orderstatus) X(ae)   \
    X(odrsrc) X(odrmedia) X(order_src) X(tradedate) X(op) X(aeflag) X(loginid) X(note)        \
    X(rawstatus) X(networkid) X(matchtime) X(matchprice) X(matchseq) X(exectype) X(leavesqty) \
    X(cumqty)
// clang-format on

struct Names {
#define LOMERE_DECLARE(n) PyObject* n = nullptr;
    LOMERE_NAMES(LOMERE_DECLARE)
#undef LOMERE_DECLARE
    std::array<PyObject*, trade::kForeignFieldCount> request{};
} N;

// Status texts and codes as interpreter texts, indexed by trade::Status.
constexpr int kStatusCount = static_cast<int>(trade::Status::MatchedPart) + 1;
struct Texts {
    PyObject* status_text[kStatusCount]{};
    PyObject* status_code[kStatusCount]{};
    PyObject *ordering, *ordering_cancel, *ordering_del, *ordering_change;
    PyObject *start_code, *cancel_code, *del_code, *change_code, *rejected_code, *rejected_prefix;
    PyObject *sent_marker, *report_marker, *future, *order_function;
} S;

struct Imports {
    PyObject* order_reply = nullptr;  // FOrderReply
    PyObject* match_reply = nullptr;  // FMatchReply
    PyObject* service_msg = nullptr;  // ServiceSpec.msg
} I;

PyObject* text(std::string_view s) {
    return kp::new_text(s);
}

void init_texts() {
#define LOMERE_INTERN(n) N.n = PyUnicode_InternFromString(#n);
    LOMERE_NAMES(LOMERE_INTERN)
#undef LOMERE_INTERN
    for (std::size_t i = 0; i < trade::kForeignFieldCount; ++i)
        N.request[i] = PyUnicode_InternFromString(trade::kForeignFields[i]);
    for (int s = 0; s < kStatusCount; ++s) {
        const auto pair = trade::status_pair(static_cast<trade::Status>(s));
        S.status_text[s] = text(pair.text);
        S.status_code[s] = text(pair.code);
    }
    S.ordering = text(trade::kOrdering);
    S.ordering_cancel = text(trade::kOrderingCancel);
    S.ordering_del = text(trade::kOrderingDel);
    S.ordering_change = text(trade::kOrderingChange);
    S.start_code = text(trade::kStartCode);
    S.cancel_code = text(trade::kOrderedCancelCode);
    S.del_code = text(trade::kOrderedDelCode);
    S.change_code = text(trade::kOrderedChangeCode);
    S.rejected_code = text(trade::kRejectedCode);
    S.rejected_prefix = text(trade::kRejectedPrefix);
    S.sent_marker = text(std::string_view(&trade::kMarkSent, 1));
    S.report_marker = text(std::string_view(&trade::kMarkReported, 1));
    S.future = text("F");
    S.order_function = text(trade::kForeignOrderFunction);
}

std::string now() {
    return trade::local_time(trade::kDateTimeFormat);
}

bool equals_text(nb::handle v, PyObject* text) {
    const int r = PyObject_RichCompareBool(v.ptr(), text, Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// ---- the protocol object ------------------------------------------------------------------

struct Lomere {
    nb::dict seq_data, new_seq_data, orderno_data, match_data, networkid_data;
    trade::SequenceCounter counter;
};

constexpr const char* kRecord = "FOrderReply";

// The book's record for a received sequence text, else for the order number. A sequence of
// blanks only and an empty order number find nothing.
nb::handle find_order(Lomere& l, nb::handle key, nb::handle orderno) {
    nb::handle found;
    if (!is_empty_text(key)) found = find(l.seq_data, key);
    if (!found && !is_empty_text(orderno)) found = find(l.orderno_data, orderno);
    return found;
}

void write_quantities(nb::handle rec, const trade::ForeignChange& c) {
    if (c.nomatchqty) set_attr(rec, N.nomatchqty, *c.nomatchqty);
    if (c.matchqty) set_attr(rec, N.matchqty, *c.matchqty);
    if (c.delqty) set_attr(rec, N.delqty, *c.delqty);
}

// `report_text`/`report_code` serve Status::FromReport.
void write_status(nb::handle rec, trade::Status status, nb::handle report_text = {},
                  nb::handle report_code = {}) {
    if (status == trade::Status::FromReport) {
        set_attr(rec, N.orderstatus, report_text);
        set_attr(rec, N.statuscode, report_code);
    } else if (status != trade::Status::Keep) {
        const auto s = static_cast<int>(status);
        set_attr(rec, N.orderstatus, S.status_text[s]);
        set_attr(rec, N.statuscode, S.status_code[s]);
    }
}

void mark_reported(nb::handle rec) {
    set_attr(rec, N.rawstatus, kp::appended(get_attr(rec, N.rawstatus), S.report_marker));
}

trade::ForeignState read_state(nb::handle rec) {
    trade::ForeignState s;
    s.orderqty = kp::quantity_of(kRecord, rec, N.orderqty);
    s.matchqty = kp::quantity_of(kRecord, rec, N.matchqty);
    s.nomatchqty = kp::quantity_of(kRecord, rec, N.nomatchqty);
    return s;
}

// ---- requests -------------------------------------------------------------------------------

void read_request(nb::handle obj, kp::RequestTexts& t) {
    kp::read_request(obj, N.request, t);
}

nb::bytes convert_to_bytes(nb::args args, nb::kwargs kwargs) {
    kp::RequestTexts t;
    read_request(kp::request_argument("Lomere.convert_to_bytes", args, kwargs), t);
    return kp::to_bytes(trade::order_body(t.view));
}

nb::str convert_to_str(nb::args args, nb::kwargs kwargs) {
    kp::RequestTexts t;
    read_request(kp::request_argument("Lomere.convert_to_str", args, kwargs), t);
    return kp::to_str(
        trade::signed_text(t.view, trade::kForeignOridataIndex, trade::kForeignSigndataIndex));
}

std::string getseq(Lomere& l) {
    return l.counter.next();
}

// A new order's record, filled from the request; each clock value is read as it is written.
void book_new_order(Lomere& l, nb::handle obj, const nb::str& seq) {
    nb::object symbol2 = get_attr(obj, N.symbol2);
    const bool two_legs = !symbol2.is_none() && !is_empty_text(symbol2);
    const bool future = equals_text(get_attr(obj, N.putorcall), S.future);
    nb::object rec = kp::make_plain(I.order_reply);
    set_attr(rec, N.seq, seq);
    set_attr(rec, N.ordertime, trade::local_time(trade::kTimeFormat));
    set_attr(rec, N.mdate, now());
    copy_attr(rec, obj, N.orderno);
    set_attr(rec, N.productkind, trade::foreign_product_kind(two_legs, future));
    for (PyObject* name :
         {N.brokerid, N.investoracno, N.subact, N.exchange, N.symbol, N.maturitymonthyear,
          N.putorcall, N.strikeprice, N.side1, N.symbol2, N.maturitymonthyear2, N.putorcall2,
          N.strikeprice2, N.side2, N.bs, N.ordertype, N.price, N.stopprice, N.orderqty})
        copy_attr(rec, obj, name);
    set_attr(rec, N.pricebase, std::int64_t{0});
    for (PyObject* name : {N.ordercondition, N.opencloseflag}) copy_attr(rec, obj, name);
    for (PyObject* name : {N.matchqty, N.nomatchqty, N.delqty})
        set_attr(rec, name, std::int64_t{0});
    set_attr(rec, N.statuscode, S.start_code);
    set_attr(rec, N.orderstatus, S.ordering);
    for (PyObject* name : {N.ae, N.odrmedia, N.order_src}) copy_attr(rec, obj, name);
    set_attr(rec, N.tradedate, trade::local_time(trade::kDateFormat));
    for (PyObject* name : {N.op, N.aeflag, N.loginid, N.note}) copy_attr(rec, obj, name);
    set_attr(rec, N.rawstatus, S.sent_marker);
    file(l.seq_data, seq, rec);
}

// Numbers the request, builds its frame and only then books it, so a request that cannot be
// framed leaves no pending order behind. A request whose fields would break the field layout,
// or whose number no longer fits the header, is refused.
nb::tuple order_send(Lomere& l, nb::handle obj) {
    kp::RequestTexts t;
    read_request(obj, t);
    if (auto bad = trade::field_with_control(t.view))
        throw nb::value_error(("field '" + std::string(trade::kForeignFields[*bad]) +
                               "' contains a control character")
                                  .c_str());

    const std::string seq_text = l.counter.next();
    if (seq_text.size() > trade::kSeqFieldWidth)
        throw nb::value_error(
            ("sequence number " + seq_text + " does not fit the 10-byte header field").c_str());
    nb::str seq = kp::to_str(seq_text);

    const nb::object exectype = get_attr(obj, N.exectype);
    const std::string_view ex = kp::code_text(exectype);
    const bool cancel = ex == trade::kCancelOrder;
    const bool change = ex == trade::kChangeOrder || ex == trade::kChangeOrderUpper;
    const bool reduce = ex == trade::kDeleteOrder;
    nb::object kept;
    if (cancel || change || reduce) {
        nb::object orderno = get_attr(obj, N.orderno);
        kept = nb::borrow(is_empty_text(orderno) ? nb::handle() : find(l.orderno_data, orderno));
        if (!kept.is_valid()) {
            PyErr_SetObject(PyExc_KeyError, orderno.ptr());
            throw nb::python_error();
        }
    }

    const std::string body = trade::order_body(t.view);
    nb::object frames = nb::borrow(I.service_msg)(nb::handle(S.order_function),
                                                  kp::to_bytes(seq_text), kp::to_bytes(body));
    nb::object msg = frames[0], plain = frames[1];

    if (ex == trade::kNewOrder) {
        book_new_order(l, obj, seq);
    } else if (kept.is_valid()) {
        if (!reduce) set_attr(kept, N.rawstatus, S.sent_marker);
        if (change)
            for (PyObject* name : {N.ordertype, N.ordercondition, N.price})
                copy_attr(kept, obj, name);
        set_attr(kept, N.statuscode, cancel ? S.cancel_code : change ? S.change_code : S.del_code);
        set_attr(kept, N.orderstatus,
                 cancel   ? S.ordering_cancel
                 : change ? S.ordering_change
                          : S.ordering_del);
        copy_attr(kept, obj, N.note);
        file(l.new_seq_data, seq, kept);
    }
    return nb::make_tuple(seq, msg, plain);
}

// ---- order reports ----------------------------------------------------------------------

nb::object parse_reply(Lomere& l, const Report310& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle orderno = v[r310::orderno], networkid = v[r310::networkid];
    const std::string_view ex = kp::code_text(v[r310::exectype]);
    const bool error = ex == trade::kErrorReply;
    nb::object key = kp::stripped(seq);

    if (nb::handle found = find_order(l, key, orderno)) {
        nb::object rec = nb::borrow(found);
        for (auto [name, pos] : {std::pair{N.orderno, r310::orderno},
                                 {N.tradedate, r310::tradedate},
                                 {N.ordertime, r310::ordertime}})
            set_attr(rec, name, v[pos]);
        trade::ForeignChange c;
        if (!error) {
            const std::int64_t leaves =
                kp::quantity("Response310", N.leavesqty, v[r310::leavesqty]);
            const std::int64_t cum = kp::quantity("Response310", N.cumqty, v[r310::cumqty]);
            c = trade::foreign_order_report(read_state(rec), ex, leaves, cum);
            write_quantities(rec, c);
            if (ex == trade::kChangeOrder)
                for (auto [name, pos] : {std::pair{N.price, r310::price},
                                         {N.opencloseflag, r310::opencloseflag},
                                         {N.stopprice, r310::stopprice},
                                         {N.ordertype, r310::ordertype},
                                         {N.ordercondition, r310::ordercondition}})
                    set_attr(rec, name, v[pos]);
        } else {
            c.status = trade::Status::FromReport;
        }
        set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, now());
        set_attr(rec, N.networkid, networkid);
        set_attr(rec, N.pricebase, v[r310::pricebase]);
        write_status(rec, c.status, v[r310::orderstatus], v[r310::statuscode]);
        mark_reported(rec);
        if (ex == trade::kNewOrder) {
            if (!is_empty_text(networkid)) file(l.networkid_data, networkid, rec);
            if (!is_empty_text(orderno)) file(l.orderno_data, orderno, rec);
        }
        return rec;
    }

    nb::object rec = kp::make_plain(I.order_reply);
    for (auto [name, pos] : {std::pair{N.tradedate, r310::tradedate},
                             {N.orderno, r310::orderno},
                             {N.ordertime, r310::ordertime},
                             {N.brokerid, r310::brokerid},
                             {N.investoracno, r310::investoracno},
                             {N.subact, r310::subact},
                             {N.bs, r310::bs},
                             {N.productkind, r310::productkind},
                             {N.exchange, r310::exchange},
                             {N.symbol, r310::symbol},
                             {N.maturitymonthyear, r310::maturitymonthyear},
                             {N.putorcall, r310::putorcall},
                             {N.strikeprice, r310::strikeprice},
                             {N.side1, r310::side1},
                             {N.symbol2, r310::symbol2},
                             {N.maturitymonthyear2, r310::maturitymonthyear2},
                             {N.putorcall2, r310::putorcall2},
                             {N.strikeprice2, r310::strikeprice2},
                             {N.side2, r310::side2},
                             {N.price, r310::price},
                             {N.stopprice, r310::stopprice},
                             {N.orderqty, r310::orderqty},
                             {N.networkid, r310::networkid},
                             {N.opencloseflag, r310::opencloseflag},
                             {N.ordertype, r310::ordertype},
                             {N.ordercondition, r310::ordercondition}})
        set_attr(rec, name, v[pos]);
    set_attr(rec, N.seq, seq);
    for (auto [name, pos] : {std::pair{N.note, r310::note},
                             {N.pricebase, r310::pricebase},
                             {N.ae, r310::ae},
                             {N.odrsrc, r310::odrsrc},
                             {N.odrmedia, r310::odrmedia},
                             {N.order_src, r310::order_src},
                             {N.op, r310::op},
                             {N.aeflag, r310::aeflag},
                             {N.loginid, r310::loginid}})
        set_attr(rec, name, v[pos]);
    set_attr(rec, N.mdate, now());
    trade::ForeignChange c;
    if (error) {
        c.status = trade::Status::FromReport;
    } else {
        c = trade::foreign_new_from_order_report(
            ex, kp::quantity("Response310", N.orderqty, v[r310::orderqty]),
            kp::quantity("Response310", N.leavesqty, v[r310::leavesqty]),
            kp::quantity("Response310", N.cumqty, v[r310::cumqty]));
    }
    write_quantities(rec, c);
    write_status(rec, c.status, v[r310::orderstatus], v[r310::statuscode]);
    mark_reported(rec);
    if (!is_empty_text(key)) file(l.seq_data, key, rec);
    if (!is_empty_text(networkid)) file(l.networkid_data, networkid, rec);
    if (!is_empty_text(orderno)) file(l.orderno_data, orderno, rec);
    return rec;
}

// ---- match and error reports --------------------------------------------------------------

// Applies one fill. A fill is remembered as seen only once it has been applied, and an empty
// execution id is never taken as a repeat.
nb::object parse_match(Lomere& l, const Report311& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle execid = v[r311::execid], orderno = v[r311::orderno],
                     networkid = v[r311::networkid];
    const bool keyed = !is_empty_text(execid);
    if (keyed && find(l.match_data, execid)) return nb::none();
    const std::string_view ex = kp::code_text(v[r311::exectype]);
    const bool error = ex == trade::kErrorReply;

    nb::object match = kp::make_plain(I.match_reply);
    for (auto [name, pos] : {std::pair{N.brokerid, r311::brokerid},
                             {N.investoracno, r311::investoracno},
                             {N.networkid, r311::networkid},
                             {N.matchtime, r311::matchtime},
                             {N.orderno, r311::orderno},
                             {N.subact, r311::subact},
                             {N.productkind, r311::productkind},
                             {N.exchange, r311::exchange},
                             {N.symbol, r311::symbol},
                             {N.maturitymonthyear, r311::maturitymonthyear},
                             {N.putorcall, r311::putorcall},
                             {N.strikeprice, r311::strikeprice},
                             {N.side1, r311::side1},
                             {N.symbol2, r311::symbol2},
                             {N.maturitymonthyear2, r311::maturitymonthyear2},
                             {N.putorcall2, r311::putorcall2},
                             {N.strikeprice2, r311::strikeprice2},
                             {N.side2, r311::side2},
                             {N.bs, r311::bs},
                             {N.matchprice, r311::matchprice},
                             {N.matchqty, r311::matchqty},
                             {N.matchseq, r311::execid},
                             {N.pricebase, r311::pricebase}})
        set_attr(match, name, v[pos]);
    set_attr(match, N.mdate, now());

    const auto leaves = [&] {
        return kp::quantity("Response311", N.leavesqty, v[r311::leavesqty]);
    };
    const auto cum = [&] { return kp::quantity("Response311", N.cumqty, v[r311::cumqty]); };
    nb::object key = kp::stripped(seq);
    nb::object rec;
    if (nb::handle found = find_order(l, key, orderno)) {
        rec = nb::borrow(found);
        set_attr(rec, N.orderno, orderno);
        set_attr(rec, N.tradedate, v[r311::tradedate]);
        if (!kp::is_true(get_attr(rec, N.seq))) set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, now());
        set_attr(rec, N.networkid, networkid);
        trade::ForeignChange c;
        if (!error) c = trade::foreign_match_report(read_state(rec), ex, leaves(), cum());
        write_quantities(rec, c);
        set_attr(rec, N.pricebase, v[r311::pricebase]);
        write_status(rec, c.status);
        mark_reported(rec);
    } else {
        rec = kp::make_plain(I.order_reply);
        for (auto [name, pos] : {std::pair{N.networkid, r311::networkid},
                                 {N.orderno, r311::orderno},
                                 {N.productkind, r311::productkind},
                                 {N.brokerid, r311::brokerid},
                                 {N.investoracno, r311::investoracno},
                                 {N.subact, r311::subact},
                                 {N.exchange, r311::exchange},
                                 {N.symbol, r311::symbol},
                                 {N.maturitymonthyear, r311::maturitymonthyear},
                                 {N.putorcall, r311::putorcall},
                                 {N.strikeprice, r311::strikeprice},
                                 {N.side1, r311::side1},
                                 {N.symbol2, r311::symbol2},
                                 {N.maturitymonthyear2, r311::maturitymonthyear2},
                                 {N.putorcall2, r311::putorcall2},
                                 {N.strikeprice2, r311::strikeprice2},
                                 {N.side2, r311::side2},
                                 {N.bs, r311::bs},
                                 {N.price, r311::matchprice},
                                 {N.pricebase, r311::pricebase}})
            set_attr(rec, name, v[pos]);
        set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, now());
        trade::ForeignChange c;
        if (!error) c = trade::foreign_new_from_match_report(ex, leaves(), cum());
        write_quantities(rec, c);
        write_status(rec, c.status);
        mark_reported(rec);
        if (!is_empty_text(key)) file(l.seq_data, key, rec);
        if (!is_empty_text(networkid)) file(l.networkid_data, networkid, rec);
        if (!is_empty_text(orderno)) file(l.orderno_data, orderno, rec);
    }
    if (keyed) file(l.match_data, execid, match);
    return nb::make_tuple(rec, match);
}

nb::object parse_error(Lomere& l, nb::handle returncode, nb::handle message, nb::handle seq) {
    if (!kp::is_true(seq)) return nb::none();
    nb::object found = nb::borrow(find(l.seq_data, seq));
    if (!found.is_valid()) found = nb::borrow(find(l.new_seq_data, seq));
    if (!found.is_valid()) return nb::none();
    nb::object status =
        nb::str("{}{} {}").format(nb::handle(S.rejected_prefix), returncode, message);
    set_attr(found, N.orderstatus, status);
    set_attr(found, N.statuscode, S.rejected_code);
    set_attr(found, N.mdate, now());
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
        {"ERR1", trade::kErr1},
        {"ERR1_CODE", "ERR1"},
        {"ERR3", trade::kErr3},
        {"ERR3_CODE", "ERR3"},
        {"ERR2", trade::kErr2},
        {"ERR2_CODE", "ERR2"},
        {"ERR5", trade::kErr5},
        {"ERR5_CODE", "ERR5"},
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
    for (const auto& [name, value] : constants) nb::setattr(cls, name, kp::to_str(value));
}

void add_send210(nb::handle cls) {
    std::vector<kp::Field> fields;
    for (const char* name : trade::kForeignFields) {
        const std::string_view n = name;
        nb::object value = nb::str("");
        const char* type = "str";
        if (n == "price" || n == "stopprice" || n == "orderqty") {
            value = nb::int_(0);
            type = n == "orderqty" ? "int" : "float";
        } else if (n == "odrsrc" || n == "odrmedia" || n == "order_src" || n == "infor_src") {
            value = nb::getattr(cls, n == "odrsrc"      ? "ODRSRC"
                                     : n == "odrmedia"  ? "ODRMEDIA"
                                     : n == "order_src" ? "ORDER_SRC"
                                                        : "INFOR_SRC");
        } else if (n == "id") {
            value = nb::str("N");
        } else if (n == "aeflag") {
            value = nb::str("0");
        }
        fields.push_back({name, type, value});
    }
    kp::make_record_class(cls, {"Send210", "", fields, kp::RecordKind::Plain});
}

}  // namespace

NB_MODULE(lomere, m) {
    kp::import_all(m, "korvex.core.common");
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.wirepact");
    kp::import_all(m, "korvex.trade.veltrix");
    init_texts();
    I.order_reply = nb::getattr(m, "FOrderReply").release().ptr();
    I.match_reply = nb::getattr(m, "FMatchReply").release().ptr();
    I.service_msg = nb::getattr(nb::getattr(m, "ServiceSpec"), "msg").release().ptr();
    nb::object common = nb::getattr(m, "Common");

    auto cls = nb::class_<Lomere>(m, "Lomere", nb::dynamic_attr());
    add_constants(cls);
    add_send210(cls);
    bind_foreign_report(cls, "Response310", "回報資料", kReport310, common.attr("parse_float"),
                        common.attr("parse_number"));
    bind_foreign_report(cls, "Response311", "成回", kReport311, common.attr("parse_float"),
                        common.attr("parse_number"));
    cls.def(nb::init<>())
        .def("order_send", &order_send, "obj"_a)
        .def("parse_reply", &parse_reply, "obj"_a, "seq"_a)
        .def("parse_match", &parse_match, "obj"_a, "seq"_a)
        .def("parse_error", &parse_error, "returncode"_a, "message"_a, "seq"_a)
        .def_static("convert_to_bytes", &convert_to_bytes)
        .def_static("convert_to_str", &convert_to_str)
        .def("getseq", &getseq)
        .def_ro("_SeqData", &Lomere::seq_data)
        .def_ro("_NewSeqData", &Lomere::new_seq_data)
        .def_ro("_ordernoData", &Lomere::orderno_data)
        .def_ro("_matchData", &Lomere::match_data)
        .def_ro("_NetWorkidData", &Lomere::networkid_data)
        .def_prop_rw(
            "_order_current_serial", [](Lomere& l) { return l.counter.value(); },
            [](Lomere& l, std::int64_t v) { l.counter.set_value(v); })
        .def_prop_rw(
            "_beginseq", [](Lomere& l) { return l.counter.prefix(); },
            [](Lomere& l, std::string p) { l.counter.set_prefix(std::move(p)); });
}
