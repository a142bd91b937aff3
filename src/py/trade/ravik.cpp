// korvex.trade.ravik: the domestic order protocol object. Ravik numbers and encodes order
// requests and keeps the order book: five dictionaries holding the one live DOrderReply of each
// order under every key it has acquired, the same object the application receives, so a later
// report changes what the application already holds. The rules that move an order (quantities,
// status, markers) are core functions over the few fields they read; this file reads those
// fields, writes back what changed and files records. Every operation runs under the
// interpreter lock without releasing it, which makes each one atomic against the other thread.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <ctime>
#include <string>
#include <string_view>

#include "core/trade/clock.h"
#include "core/trade/order_body.h"
#include "core/trade/order_rules.h"
#include "core/trade/vocabulary.h"
#include "py/support/args.h"
#include "py/support/order_protocol.h"
#include "py/support/pyops.h"
#include "py/support/record_ops.h"
#include "py/support/reexport.h"
#include "py/trade/ravik_reports.h"

namespace nb = nanobind;
namespace trade = korvex::trade;
namespace kp = korvex::py;
using namespace korvex::py::ravik;
using kp::file;
using kp::find;
using kp::get_attr;
using kp::is_empty_text;
using kp::set_attr;
using kp::set_fields;

namespace {

// ---- names, made once and kept for the life of the process ------------------------------

// clang-format off
#define RAVIK_NAMES(X)                                                                        \
    X(brokerid) X(investoracno) X(networkid) X(ordertime) X(orderno) X(subact) X(productkind) \
    X(productid) X(bs) X(ordertype) X(price) X(orderqty) X(nomatchqty) X(matchqty) X(delqty)  \
    X(ordercondition) X(opencloseflag) X(ae) X(odrsrc) X(odrmedia) X(order_src) X(tradedate)  \
    X(op) X(aeflag) X(loginid) X(mdate) X(statuscode) X(seq)                                  \
    X(rawstatus) X(matchtime) X(matchprice) X(matchseq) X(matchpricefoot1)                    \
    X(matchpricefoot2) X(befsqty) X(leavesqty) X(cumqty)
// clang-format on

struct Names {
#define RAVIK_DECLARE(n) PyObject* n = nullptr;
    RAVIK_NAMES(RAVIK_DECLARE)
#undef RAVIK_DECLARE
} N;

void init_names() {
#define RAVIK_INTERN(n) N.n = PyUnicode_InternFromString(#n);
    RAVIK_NAMES(RAVIK_INTERN)
#undef RAVIK_INTERN
}

kp::OrderProtocol protocol;

constexpr const char* kRecord = "DOrderReply";

// ---- order records ----------------------------------------------------------------------

// The fields of a kept record that the rules read, with the objects their texts live in.
struct RecordState {
    nb::object condition, rawstatus;
    trade::OrderState s;
};

RecordState read_state(nb::handle rec) {
    RecordState st;
    st.s.orderqty = kp::quantity_of(kRecord, rec, N.orderqty);
    st.s.matchqty = kp::quantity_of(kRecord, rec, N.matchqty);
    st.s.delqty = kp::quantity_of(kRecord, rec, N.delqty);
    st.s.nomatchqty = kp::quantity_of(kRecord, rec, N.nomatchqty);
    st.condition = get_attr(rec, N.ordercondition);
    if (PyUnicode_Check(st.condition.ptr())) st.s.ordercondition = kp::utf8(st.condition);
    nb::object code = get_attr(rec, N.statuscode);
    st.s.frozen = PyUnicode_Check(code.ptr()) && kp::utf8(code) == trade::kFrozenCode;
    st.rawstatus = get_attr(rec, N.rawstatus);
    if (!PyUnicode_Check(st.rawstatus.ptr())) {
        PyErr_Format(PyExc_TypeError, "DOrderReply.rawstatus holds %s, not text",
                     Py_TYPE(st.rawstatus.ptr())->tp_name);
        throw nb::python_error();
    }
    st.s.rawstatus = kp::utf8(st.rawstatus);
    return st;
}

// Writes what a report changed: quantities, status, and the markers appended to `rawstatus`,
// the record's text before the report. `report_text`/`report_code` serve Status::FromReport.
void write_change(nb::handle rec, const trade::OrderChange& c, nb::handle rawstatus,
                  nb::handle report_text = {}, nb::handle report_code = {}) {
    kp::write_quantities(rec, c);
    kp::write_status(rec, c.status, report_text, report_code);
    if (!c.markers.empty()) {
        nb::object markers = nb::steal(kp::new_text(c.markers));
        PyObject* joined = PyUnicode_Concat(rawstatus.ptr(), markers.ptr());
        if (!joined) throw nb::python_error();
        set_attr(rec, N.rawstatus, nb::steal(joined));
    }
}

// ---- the protocol object ----------------------------------------------------------------

struct Ravik : kp::OrderBook {};

// A new order's record, filled from the request; one clock reading serves every time field.
void book_new_order(kp::OrderBook& b, nb::handle obj, const nb::str& seq) {
    const std::time_t clock = std::time(nullptr);
    nb::object rec = kp::make_plain(protocol.order_reply);
    set_attr(rec, N.seq, seq);
    set_attr(rec, N.ordertime, trade::local_time(clock, trade::kTimeFormat));
    set_attr(rec, N.mdate, trade::local_time(clock, trade::kDateTimeFormat));
    kp::copy_attrs(rec, obj,
                   {N.orderno, N.productkind, N.brokerid, N.investoracno, N.subact, N.productid,
                    N.bs, N.ordertype, N.price, N.orderqty, N.ordercondition, N.opencloseflag});
    kp::open_new_order(b, rec, obj, seq, trade::local_time(clock, trade::kDateFormat));
}

// ---- reports ----------------------------------------------------------------------------

nb::object parse_reply(Ravik& r, const Report300& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle orderno = v[r300::orderno], orinetworkid = v[r300::orinetworkid];
    const std::string_view ex = kp::code_text(v[r300::exectype]);
    const std::int64_t befsqty = kp::quantity("Response300", N.befsqty, v[r300::befsqty]);
    const std::int64_t leavesqty = kp::quantity("Response300", N.leavesqty, v[r300::leavesqty]);

    nb::object rec;
    if (nb::handle found = kp::find_order(r, v[r300::oriseq], orderno)) {
        rec = nb::borrow(found);
        RecordState st = read_state(rec);
        write_change(rec, trade::apply_order_report(st.s, ex, befsqty, leavesqty), st.rawstatus,
                     v[r300::orderstatus], v[r300::statuscode]);
        if (ex == trade::kNewOrder) {
            if (!is_empty_text(orinetworkid)) file(r.networkid_data, orinetworkid, rec);
            if (!is_empty_text(orderno)) file(r.orderno_data, orderno, rec);
        }
    } else {
        rec = kp::make_plain(protocol.order_reply);
        set_fields(rec, v,
                   {{N.productkind, r300::productkind},
                    {N.brokerid, r300::brokerid},
                    {N.investoracno, r300::investoracno},
                    {N.subact, r300::subact},
                    {N.productid, r300::productid},
                    {N.bs, r300::bs}});
        set_attr(rec, N.seq, seq);
        write_change(rec, trade::new_from_order_report(ex, befsqty, leavesqty),
                     kp::book_texts().empty, v[r300::orderstatus], v[r300::statuscode]);
        kp::file_new_order(r, kp::stripped(seq), orinetworkid, orderno, rec);
    }

    set_fields(rec, v,
               {{N.orderno, r300::orderno},
                {N.ordertime, r300::ordertime},
                {N.networkid, r300::networkid}});
    set_attr(rec, N.opencloseflag, kp::stripped(v[r300::opencloseflag]));
    set_fields(rec, v,
               {{N.ordertype, r300::ordertype},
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
                {N.loginid, r300::loginid}});
    set_attr(rec, N.mdate, kp::stamp_now());
    return rec;
}

// Applies one fill. A fill is remembered as seen only once it has been applied, and an empty
// execution id is never taken as a repeat.
nb::object parse_match(Ravik& r, const Report301& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle execid = v[r301::execid], orderno = v[r301::orderno],
                     networkid = v[r301::networkid];
    if (kp::fill_seen(r, execid)) return nb::none();
    const std::string_view ex = kp::code_text(v[r301::exectype]);
    const std::string stamp = kp::stamp_now();

    nb::object match = kp::make_plain(protocol.match_reply);
    set_fields(match, v,
               {{N.brokerid, r301::brokerid},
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
                {N.matchpricefoot2, r301::matchprice2}});
    set_attr(match, N.mdate, stamp);

    nb::object key = kp::stripped(seq);
    nb::object rec;
    if (nb::handle found = kp::find_order(r, key, orderno)) {
        rec = nb::borrow(found);
        const std::int64_t filled = kp::quantity("Response301", N.matchqty, v[r301::matchqty]);
        RecordState st = read_state(rec);
        const trade::OrderChange c = trade::apply_match_report(st.s, ex, filled);
        set_attr(rec, N.orderno, orderno);
        set_attr(rec, N.tradedate, v[r301::tradedate]);
        if (!kp::is_true(get_attr(rec, N.seq))) set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, stamp);
        set_attr(rec, N.networkid, networkid);
        write_change(rec, c, st.rawstatus);
    } else {
        const std::int64_t leaves = kp::quantity("Response301", N.leavesqty, v[r301::leavesqty]);
        const std::int64_t cum = kp::quantity("Response301", N.cumqty, v[r301::cumqty]);
        rec = kp::make_plain(protocol.order_reply);
        set_fields(rec, v,
                   {{N.networkid, r301::networkid},
                    {N.orderno, r301::orderno},
                    {N.productkind, r301::productkind},
                    {N.brokerid, r301::brokerid},
                    {N.investoracno, r301::investoracno},
                    {N.subact, r301::subact},
                    {N.productid, r301::productid},
                    {N.bs, r301::bs},
                    {N.price, r301::matchprice}});
        set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, stamp);
        write_change(rec, trade::new_from_match_report(ex, leaves, cum), kp::book_texts().empty);
        kp::file_new_order(r, key, networkid, orderno, rec);
    }
    kp::file_fill(r, execid, match);
    return nb::make_tuple(rec, match);
}

// Request fields holding a number of lots, which the order book keeps as an integer.
constexpr const char* kQuantityFields[] = {"orderqty"};

}  // namespace

NB_MODULE(ravik, m) {
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.wirepact");
    kp::import_all(m, "korvex.core.common");
    kp::import_all(m, "korvex.trade.mondrel");
    init_names();
    protocol.class_name = "Ravik";
    protocol.request_fields = trade::kOrderFields;
    protocol.oridata = trade::kOridataIndex;
    protocol.signdata = trade::kSigndataIndex;
    protocol.empty_orderno_is_key = true;
    protocol.quantity_fields = kQuantityFields;
    protocol.book_new_order = &book_new_order;
    protocol.load(m, "DOrderReply", "DMatchReply", "200");
    protocol.reduce_code = kp::book_texts().start_code;
    nb::object common = nb::getattr(m, "Common");

    auto cls = nb::class_<Ravik>(m, "Ravik", nb::dynamic_attr());
    kp::add_order_constants(cls);
    kp::add_request_record(cls, "Send200", trade::kOrderFields,
                           {{"price", "float"}, {"orderqty", "float"}});
    kp::bind_report(cls, "Response300", "回報資料", kReport300, kp::ReportInput::ListOrTuple,
                    common.attr("parse_float"), common.attr("parse_number"));
    kp::bind_report(cls, "Response301", "成回", kReport301, kp::ReportInput::ListOrTuple,
                    common.attr("parse_float"), common.attr("parse_number"));
    kp::bind_order_protocol(cls, protocol, &parse_reply, &parse_match);
}
