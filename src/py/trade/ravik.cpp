// korvex.trade.ravik: the domestic order protocol object. Ravik numbers and encodes order
// requests (function "200") and keeps the order book: five dictionaries holding the one live
// DOrderReply of each order under every key it has acquired, the same object the application
// receives, so a later report changes what the application already holds. The shared protocol
// (py/support/trade/order_protocol_class.h) does the steps; this file is its table and the domestic
// rules: quantities, status and the markers a report appends to rawstatus, read from the few fields
// the core rules need. Every operation runs under the interpreter lock without releasing it,
// which makes each one atomic against the other thread.
#include <nanobind/nanobind.h>

#include <string_view>

#include "core/sync/no_destructor.h"
#include "core/trade/order_body.h"
#include "core/trade/order_rules.h"
#include "core/trade/vocabulary.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/module_init.h"
#include "py/support/trade/book_ops.h"
#include "py/support/trade/order_protocol_class.h"
#include "py/trade/ravik_reports.h"

namespace nb = nanobind;
namespace trade = korvex::trade;
namespace kp = korvex::py;
using namespace korvex::py::ravik;

namespace {

korvex::Result<trade::OrderChange> order_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex);
korvex::Result<trade::OrderChange> match_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex);

struct Ravik : kp::OrderBook {};

// clang-format off
const korvex::sync::NoDestructor<kp::OrderProtocolTable> kTable{kp::OrderProtocolTable{
    .class_name = "Ravik",
    .imports = {"korvex.core.linkwell", "korvex.core.wirepact", "korvex.core.common",
                "korvex.trade.mondrel"},
    .request_record = "Send200",
    .request_fields = trade::kOrderFields,
    .oridata = trade::kOridataIndex,
    .signdata = trade::kSigndataIndex,
    .numbers = {{"price", "float"}, {"orderqty", "float"}},
    .quantity_fields = {"orderqty"},
    .price_fields = {{"price"}},
    .function_code = "200",
    .order_reply = "DOrderReply",
    .match_reply = "DMatchReply",
    .booked = {"orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs",
               "ordertype", "price", "orderqty", "ordercondition", "opencloseflag"},
    .reduce_code = trade::kStartCode,
    .empty_orderno_is_key = true,
    .reply = {
        .record = {"Response300", kReport300, kp::ReportInput::ListOrTuple},
        .key = "oriseq",
        .networkid = "orinetworkid",
        .rules = order_report,
        .opened = {"productkind", "brokerid", "investoracno", "subact", "productid", "bs"},
        .both = {"orderno", "ordertime", "networkid", kp::trimmed("opencloseflag"), "ordertype",
                 "ordercondition", "orderqty", "price", "ae", "odrsrc", "odrmedia", "order_src",
                 "tradedate", "op", "aeflag", "loginid"},
    },
    .match = {
        .record = {"Response301", kReport301, kp::ReportInput::ListOrTuple},
        .rules = match_report,
        .match = {"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                  "productkind", "productid", "bs", "matchprice", "matchqty",
                  {"matchseq", "execid"}, {"matchpricefoot1", "matchprice1"},
                  {"matchpricefoot2", "matchprice2"}},
        .opened = {"networkid", "orderno", "productkind", "brokerid", "investoracno", "subact",
                   "productid", "bs", {"price", "matchprice"}},
    },
    .text_on_init = true,
}};
// clang-format on

// ---- the domestic rules -----------------------------------------------------------------

// The fields of a booked record that the rules read, with the objects their texts live in.
struct RecordState {
    nb::object condition, rawstatus;
    trade::OrderState s;
};

RecordState read_state(nb::handle rec) {
    const kp::BookNames& n = kp::book_names();
    constexpr const char* record = "DOrderReply";
    RecordState st;
    st.s.orderqty = kp::quantity_of(record, rec, n.orderqty);
    st.s.matchqty = kp::quantity_of(record, rec, n.matchqty);
    st.s.delqty = kp::quantity_of(record, rec, n.delqty);
    st.s.nomatchqty = kp::quantity_of(record, rec, n.nomatchqty);
    st.condition = kp::get_attr(rec, n.ordercondition);
    if (PyUnicode_Check(st.condition.ptr())) st.s.ordercondition = kp::utf8(st.condition);
    nb::object code = kp::get_attr(rec, n.statuscode);
    st.s.frozen = PyUnicode_Check(code.ptr()) && kp::utf8(code) == trade::kFrozenCode;
    st.rawstatus = kp::get_attr(rec, n.rawstatus);
    if (!PyUnicode_Check(st.rawstatus.ptr())) {
        PyErr_Format(PyExc_TypeError, "DOrderReply.rawstatus holds %s, not text",
                     Py_TYPE(st.rawstatus.ptr())->tp_name);
        throw nb::python_error();
    }
    st.s.rawstatus = kp::utf8(st.rawstatus);
    return st;
}

korvex::Result<trade::OrderChange> order_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex) {
    const std::int64_t befsqty = r.quantity(r300::befsqty);
    const std::int64_t leavesqty = r.quantity(r300::leavesqty);
    if (!booked) return trade::new_from_order_report(ex, befsqty, leavesqty);
    return trade::apply_order_report(read_state(booked).s, ex, befsqty, leavesqty);
}

korvex::Result<trade::OrderChange> match_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex) {
    if (!booked)
        return trade::new_from_match_report(ex, r.quantity(r301::leavesqty),
                                            r.quantity(r301::cumqty));
    const std::int64_t filled = r.quantity(r301::matchqty);
    return trade::apply_match_report(read_state(booked).s, ex, filled);
}

}  // namespace

NB_MODULE(ravik, m) {
    korvex::py::init_module();
    kp::make_order_protocol<Ravik, Report300, Report301>(m, *kTable);
}
