// korvex.trade.lomere: the foreign order protocol object. Lomere numbers and encodes foreign
// requests (function "210", one or two legs) and keeps the foreign order book: five
// dictionaries holding the one live FOrderReply of each order under every key it has acquired,
// the same object the application receives, so a later report changes what the application
// already holds. The shared protocol (py/support/trade/order_protocol_class.h) does the steps; this
// file is its table and the foreign rules: quantities and status from the core rules, an error
// report's own status, and one marker appended to rawstatus by every applied report. Every
// operation runs under the interpreter lock without releasing it, which makes each one atomic
// against the other thread.
#include <nanobind/nanobind.h>

#include <string_view>

#include "core/sync/no_destructor.h"
#include "core/trade/foreign_order.h"
#include "core/trade/order_rules.h"
#include "core/trade/vocabulary.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/values.h"
#include "py/support/trade/book_ops.h"
#include "py/support/trade/order_protocol_class.h"
#include "py/trade/lomere_reports.h"

namespace nb = nanobind;
namespace trade = korvex::trade;
namespace kp = korvex::py;
using namespace korvex::py::lomere;

namespace {

korvex::Result<trade::OrderChange> order_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex);
korvex::Result<trade::OrderChange> match_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex);
void on_book(nb::handle rec, nb::handle request);

// Failure texts of foreign requests with their codes, between the status and request constants.
constexpr kp::Constant kFailures[] = {
    {"ERR1", trade::kErr1}, {"ERR1_CODE", "ERR1"}, {"ERR3", trade::kErr3}, {"ERR3_CODE", "ERR3"},
    {"ERR2", trade::kErr2}, {"ERR2_CODE", "ERR2"}, {"ERR5", trade::kErr5}, {"ERR5_CODE", "ERR5"},
};

// `fields` and then the instrument: exchange and both legs, named alike in reports and records.
kp::FieldCopies with_instrument(kp::FieldCopies fields) {
    for (const char* name :
         {"exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2",
          "maturitymonthyear2", "putorcall2", "strikeprice2", "side2"})
        fields.emplace_back(name);
    return fields;
}

struct Lomere : kp::OrderBook {};

// clang-format off
const korvex::sync::NoDestructor<kp::OrderProtocolTable> kTable{kp::OrderProtocolTable{
    .class_name = "Lomere",
    .imports = {"korvex.core.common", "korvex.core.linkwell", "korvex.core.wirepact",
                "korvex.trade.veltrix"},
    .constants = kFailures,
    .request_record = "Send210",
    .request_fields = trade::kForeignFields,
    .oridata = trade::kForeignOridataIndex,
    .signdata = trade::kForeignSigndataIndex,
    .numbers = {{"price", "float"}, {"stopprice", "float"}, {"orderqty", "int"}},
    .quantity_fields = {"orderqty"},
    .price_fields = {{"price"}, {.name = "stopprice", .every_request = true}},
    .function_code = trade::kForeignOrderFunction,
    .order_reply = "FOrderReply",
    .match_reply = "FMatchReply",
    .booked = {"orderno", "brokerid", "investoracno", "subact", "exchange", "symbol",
               "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2",
               "maturitymonthyear2", "putorcall2", "strikeprice2", "side2", "bs", "ordertype",
               "price", "stopprice", "orderqty", "ordercondition", "opencloseflag"},
    .on_book = on_book,
    .reduce_code = trade::kOrderedDelCode,
    .marker = std::string_view(&trade::kMarkReported, 1),
    .reply = {
        .record = {"Response310", kReport310, kp::ReportInput::ExactList},
        .rules = order_report,
        .changed = {"price", "opencloseflag", "stopprice", "ordertype", "ordercondition"},
        .booked = {"orderno", "tradedate", "ordertime", "networkid", "pricebase"},
        .booked_takes_seq = true,
        .opened = with_instrument({
            "tradedate", "orderno", "ordertime", "brokerid", "investoracno", "subact", "bs",
            "productkind", "price", "stopprice", "orderqty", "networkid", "opencloseflag",
            "ordertype", "ordercondition", "note", "pricebase", "ae", "odrsrc", "odrmedia",
            "order_src", "op", "aeflag", "loginid"}),
    },
    .match = {
        .record = {"Response311", kReport311, kp::ReportInput::ExactList},
        .rules = match_report,
        .match = with_instrument({
            "brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
            "productkind", "bs", "matchprice", "matchqty", {"matchseq", "execid"}, "pricebase"}),
        .booked = {"pricebase"},
        .opened = with_instrument({
            "networkid", "orderno", "productkind", "brokerid", "investoracno", "subact", "bs",
            {"price", "matchprice"}, "pricebase"}),
    },
}};
// clang-format on

// ---- the foreign rules ------------------------------------------------------------------

trade::ForeignState read_state(nb::handle rec) {
    const kp::BookNames& n = kp::book_names();
    constexpr const char* record = "FOrderReply";
    trade::ForeignState s;
    s.orderqty = kp::quantity_of(record, rec, n.orderqty);
    s.matchqty = kp::quantity_of(record, rec, n.matchqty);
    s.nomatchqty = kp::quantity_of(record, rec, n.nomatchqty);
    return s;
}

// A foreign change carries no markers of its own: the table's marker stands for every report.
korvex::Result<trade::OrderChange> unmarked(korvex::Result<trade::ForeignChange> c) {
    if (!c.ok()) return std::move(c).failure();
    return trade::OrderChange{std::move(c).value(), {}};
}

// An error report keeps the quantities and shows its own status.
korvex::Result<trade::OrderChange> order_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex) {
    if (ex == trade::kErrorReply) {
        trade::ForeignChange c;
        c.status = trade::Status::FromReport;
        return unmarked(c);
    }
    if (!booked)
        return unmarked(trade::foreign_new_from_order_report(
            ex, r.quantity(r310::orderqty), r.quantity(r310::leavesqty), r.quantity(r310::cumqty)));
    const std::int64_t leaves = r.quantity(r310::leavesqty), cum = r.quantity(r310::cumqty);
    return unmarked(trade::foreign_order_report(read_state(booked), ex, leaves, cum));
}

// An error fill changes nothing but the marker.
korvex::Result<trade::OrderChange> match_report(nb::handle booked, const kp::ReportValues& r,
                                                std::string_view ex) {
    if (ex == trade::kErrorReply) return unmarked(trade::ForeignChange{});
    const std::int64_t leaves = r.quantity(r311::leavesqty), cum = r.quantity(r311::cumqty);
    if (!booked) return unmarked(trade::foreign_new_from_match_report(ex, leaves, cum));
    return unmarked(trade::foreign_match_report(read_state(booked), ex, leaves, cum));
}

// A new order's product kind, from its legs, and its price base.
void on_book(nb::handle rec, nb::handle request) {
    static constinit kp::MadeOnce<PyObject> future{[] { return nb::steal(kp::new_text("F")); }};
    nb::object second = kp::get_attr(request, kp::interned("symbol2"));
    const bool two_legs = !second.is_none() && !kp::is_empty_text(second);
    const bool is_future =
        kp::equals(kp::get_attr(request, kp::interned("putorcall")), future.get());
    kp::set_attr(rec, kp::interned("productkind"),
                 trade::foreign_product_kind(two_legs, is_future));
    kp::set_attr(rec, kp::interned("pricebase"), std::int64_t{0});
}

}  // namespace

NB_MODULE(lomere, m) {
    korvex::py::init_module();
    kp::make_order_protocol<Lomere, Report310, Report311>(m, *kTable);
}
