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
#include "core/trade/vocabulary.h"
#include "py/support/args.h"
#include "py/support/order_protocol.h"
#include "py/support/pyops.h"
#include "py/support/record.h"
#include "py/support/record_ops.h"
#include "py/support/reexport.h"
#include "py/trade/lomere_reports.h"

namespace nb = nanobind;
namespace trade = korvex::trade;
namespace kp = korvex::py;
using namespace korvex::py::lomere;
using kp::copy_attr;
using kp::file;
using kp::find;
using kp::get_attr;
using kp::is_empty_text;
using kp::set_attr;
using kp::set_fields;

namespace {

// ---- names, made once and kept for the life of the process ------------------------------

// clang-format off
#define LOMERE_NAMES(X)                                                                       \
    X(seq) X(ordertime) X(mdate) X(orderno) X(productkind) X(brokerid) X(investoracno)        \
    X(subact) X(exchange) X(symbol) X(maturitymonthyear) X(putorcall) X(strikeprice) X(side1) \
    X(symbol2) X(maturitymonthyear2) X(putorcall2) X(strikeprice2) X(side2) X(bs)             \
    X(ordertype) X(price) X(stopprice) X(orderqty) X(pricebase) X(ordercondition)             \
    X(opencloseflag) X(matchqty) X(nomatchqty) X(ae)                                          \
    X(odrsrc) X(odrmedia) X(order_src) X(tradedate) X(op) X(aeflag) X(loginid) X(note)        \
    X(rawstatus) X(networkid) X(matchtime) X(matchprice) X(matchseq) X(leavesqty) X(cumqty)
// clang-format on

struct Names {
#define LOMERE_DECLARE(n) PyObject* n = nullptr;
    LOMERE_NAMES(LOMERE_DECLARE)
#undef LOMERE_DECLARE
} N;

struct Texts {
    PyObject *report_marker, *future;
} S;

void init_texts() {
#define LOMERE_INTERN(n) N.n = PyUnicode_InternFromString(#n);
    LOMERE_NAMES(LOMERE_INTERN)
#undef LOMERE_INTERN
    S.report_marker = kp::new_text(std::string_view(&trade::kMarkReported, 1));
    S.future = kp::new_text("F");
}

kp::OrderProtocol protocol;

constexpr const char* kRecord = "FOrderReply";

void mark_reported(nb::handle rec) {
    set_attr(rec, N.rawstatus, kp::appended(get_attr(rec, N.rawstatus), S.report_marker));
}

// What a report changed; every applied report or fill leaves its marker.
void write_change(nb::handle rec, const trade::ForeignChange& c, nb::handle report_text = {},
                  nb::handle report_code = {}) {
    kp::write_quantities(rec, c);
    kp::write_status(rec, c.status, report_text, report_code);
    mark_reported(rec);
}

trade::ForeignState read_state(nb::handle rec) {
    trade::ForeignState s;
    s.orderqty = kp::quantity_of(kRecord, rec, N.orderqty);
    s.matchqty = kp::quantity_of(kRecord, rec, N.matchqty);
    s.nomatchqty = kp::quantity_of(kRecord, rec, N.nomatchqty);
    return s;
}

// The instrument, exchange and both legs, stands at the same positions in both reports.
static_assert(std::size_t{r310::exchange} == std::size_t{r311::exchange} &&
              std::size_t{r310::side2} == std::size_t{r311::side2});
template <std::size_t Count>
void set_instrument(nb::handle rec, const std::array<nb::object, Count>& v) {
    set_fields(rec, v,
               {{N.exchange, r311::exchange},
                {N.symbol, r311::symbol},
                {N.maturitymonthyear, r311::maturitymonthyear},
                {N.putorcall, r311::putorcall},
                {N.strikeprice, r311::strikeprice},
                {N.side1, r311::side1},
                {N.symbol2, r311::symbol2},
                {N.maturitymonthyear2, r311::maturitymonthyear2},
                {N.putorcall2, r311::putorcall2},
                {N.strikeprice2, r311::strikeprice2},
                {N.side2, r311::side2}});
}

// ---- the protocol object ------------------------------------------------------------------

struct Lomere : kp::OrderBook {};

// A new order's record, filled from the request; each clock value is read as it is written.
void book_new_order(kp::OrderBook& b, nb::handle obj, const nb::str& seq) {
    nb::object symbol2 = get_attr(obj, N.symbol2);
    const bool two_legs = !symbol2.is_none() && !is_empty_text(symbol2);
    const bool future = kp::equals(get_attr(obj, N.putorcall), S.future);
    nb::object rec = kp::make_plain(protocol.order_reply);
    set_attr(rec, N.seq, seq);
    set_attr(rec, N.ordertime, trade::local_time(trade::kTimeFormat));
    set_attr(rec, N.mdate, kp::stamp_now());
    copy_attr(rec, obj, N.orderno);
    set_attr(rec, N.productkind, trade::foreign_product_kind(two_legs, future));
    kp::copy_attrs(
        rec, obj,
        {N.brokerid, N.investoracno, N.subact, N.exchange, N.symbol, N.maturitymonthyear,
         N.putorcall, N.strikeprice, N.side1, N.symbol2, N.maturitymonthyear2, N.putorcall2,
         N.strikeprice2, N.side2, N.bs, N.ordertype, N.price, N.stopprice, N.orderqty});
    set_attr(rec, N.pricebase, std::int64_t{0});
    kp::copy_attrs(rec, obj, {N.ordercondition, N.opencloseflag});
    kp::open_new_order(b, rec, obj, seq, trade::local_time(trade::kDateFormat));
}

// ---- order reports ----------------------------------------------------------------------

nb::object parse_reply(Lomere& l, const Report310& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle orderno = v[r310::orderno], networkid = v[r310::networkid];
    const std::string_view ex = kp::code_text(v[r310::exectype]);
    const bool error = ex == trade::kErrorReply;
    nb::object key = kp::stripped(seq);

    if (nb::handle found = kp::find_order(l, key, orderno)) {
        nb::object rec = nb::borrow(found);
        trade::ForeignChange c;
        if (!error) {
            const std::int64_t leaves =
                kp::quantity("Response310", N.leavesqty, v[r310::leavesqty]);
            const std::int64_t cum = kp::quantity("Response310", N.cumqty, v[r310::cumqty]);
            c = trade::foreign_order_report(read_state(rec), ex, leaves, cum);
        } else {
            c.status = trade::Status::FromReport;
        }
        set_fields(rec, v,
                   {{N.orderno, r310::orderno},
                    {N.tradedate, r310::tradedate},
                    {N.ordertime, r310::ordertime}});
        if (!error) {
            kp::write_quantities(rec, c);
            if (ex == trade::kChangeOrder)
                set_fields(rec, v,
                           {{N.price, r310::price},
                            {N.opencloseflag, r310::opencloseflag},
                            {N.stopprice, r310::stopprice},
                            {N.ordertype, r310::ordertype},
                            {N.ordercondition, r310::ordercondition}});
        }
        set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, kp::stamp_now());
        set_attr(rec, N.networkid, networkid);
        set_attr(rec, N.pricebase, v[r310::pricebase]);
        kp::write_status(rec, c.status, v[r310::orderstatus], v[r310::statuscode]);
        mark_reported(rec);
        if (ex == trade::kNewOrder) {
            if (!is_empty_text(networkid)) file(l.networkid_data, networkid, rec);
            if (!is_empty_text(orderno)) file(l.orderno_data, orderno, rec);
        }
        return rec;
    }

    nb::object rec = kp::make_plain(protocol.order_reply);
    set_fields(rec, v,
               {{N.tradedate, r310::tradedate},
                {N.orderno, r310::orderno},
                {N.ordertime, r310::ordertime},
                {N.brokerid, r310::brokerid},
                {N.investoracno, r310::investoracno},
                {N.subact, r310::subact},
                {N.bs, r310::bs},
                {N.productkind, r310::productkind},
                {N.price, r310::price},
                {N.stopprice, r310::stopprice},
                {N.orderqty, r310::orderqty},
                {N.networkid, r310::networkid},
                {N.opencloseflag, r310::opencloseflag},
                {N.ordertype, r310::ordertype},
                {N.ordercondition, r310::ordercondition}});
    set_instrument(rec, v);
    set_attr(rec, N.seq, seq);
    set_fields(rec, v,
               {{N.note, r310::note},
                {N.pricebase, r310::pricebase},
                {N.ae, r310::ae},
                {N.odrsrc, r310::odrsrc},
                {N.odrmedia, r310::odrmedia},
                {N.order_src, r310::order_src},
                {N.op, r310::op},
                {N.aeflag, r310::aeflag},
                {N.loginid, r310::loginid}});
    set_attr(rec, N.mdate, kp::stamp_now());
    trade::ForeignChange c;
    if (error) {
        c.status = trade::Status::FromReport;
    } else {
        c = trade::foreign_new_from_order_report(
            ex, kp::quantity("Response310", N.orderqty, v[r310::orderqty]),
            kp::quantity("Response310", N.leavesqty, v[r310::leavesqty]),
            kp::quantity("Response310", N.cumqty, v[r310::cumqty]));
    }
    write_change(rec, c, v[r310::orderstatus], v[r310::statuscode]);
    kp::file_new_order(l, key, networkid, orderno, rec);
    return rec;
}

// ---- match and error reports --------------------------------------------------------------

// Applies one fill. A fill is remembered as seen only once it has been applied, and an empty
// execution id is never taken as a repeat.
nb::object parse_match(Lomere& l, const Report311& rep, nb::handle seq) {
    const auto& v = rep.v;
    const nb::handle execid = v[r311::execid], orderno = v[r311::orderno],
                     networkid = v[r311::networkid];
    if (kp::fill_seen(l, execid)) return nb::none();
    const std::string_view ex = kp::code_text(v[r311::exectype]);
    const bool error = ex == trade::kErrorReply;

    nb::object match = kp::make_plain(protocol.match_reply);
    set_fields(match, v,
               {{N.brokerid, r311::brokerid},
                {N.investoracno, r311::investoracno},
                {N.networkid, r311::networkid},
                {N.matchtime, r311::matchtime},
                {N.orderno, r311::orderno},
                {N.subact, r311::subact},
                {N.productkind, r311::productkind},
                {N.bs, r311::bs},
                {N.matchprice, r311::matchprice},
                {N.matchqty, r311::matchqty},
                {N.matchseq, r311::execid},
                {N.pricebase, r311::pricebase}});
    set_instrument(match, v);
    set_attr(match, N.mdate, kp::stamp_now());

    const auto leaves = [&] {
        return kp::quantity("Response311", N.leavesqty, v[r311::leavesqty]);
    };
    const auto cum = [&] { return kp::quantity("Response311", N.cumqty, v[r311::cumqty]); };
    nb::object key = kp::stripped(seq);
    nb::object rec;
    if (nb::handle found = kp::find_order(l, key, orderno)) {
        rec = nb::borrow(found);
        trade::ForeignChange c;
        if (!error) c = trade::foreign_match_report(read_state(rec), ex, leaves(), cum());
        set_attr(rec, N.orderno, orderno);
        set_attr(rec, N.tradedate, v[r311::tradedate]);
        if (!kp::is_true(get_attr(rec, N.seq))) set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, kp::stamp_now());
        set_attr(rec, N.networkid, networkid);
        kp::write_quantities(rec, c);
        set_attr(rec, N.pricebase, v[r311::pricebase]);
        kp::write_status(rec, c.status);
        mark_reported(rec);
    } else {
        rec = kp::make_plain(protocol.order_reply);
        set_fields(rec, v,
                   {{N.networkid, r311::networkid},
                    {N.orderno, r311::orderno},
                    {N.productkind, r311::productkind},
                    {N.brokerid, r311::brokerid},
                    {N.investoracno, r311::investoracno},
                    {N.subact, r311::subact},
                    {N.bs, r311::bs},
                    {N.price, r311::matchprice},
                    {N.pricebase, r311::pricebase}});
        set_instrument(rec, v);
        set_attr(rec, N.seq, seq);
        set_attr(rec, N.mdate, kp::stamp_now());
        trade::ForeignChange c;
        if (!error) c = trade::foreign_new_from_match_report(ex, leaves(), cum());
        write_change(rec, c);
        kp::file_new_order(l, key, networkid, orderno, rec);
    }
    kp::file_fill(l, execid, match);
    return nb::make_tuple(rec, match);
}

// Failure texts of foreign requests with their codes, between the status and request constants.
constexpr std::pair<const char*, std::string_view> kFailures[] = {
    {"ERR1", trade::kErr1}, {"ERR1_CODE", "ERR1"}, {"ERR3", trade::kErr3}, {"ERR3_CODE", "ERR3"},
    {"ERR2", trade::kErr2}, {"ERR2_CODE", "ERR2"}, {"ERR5", trade::kErr5}, {"ERR5_CODE", "ERR5"},
};

// Request fields holding a number of lots, which the order book keeps as an integer.
constexpr const char* kQuantityFields[] = {"orderqty"};

}  // namespace

NB_MODULE(lomere, m) {
    kp::import_all(m, "korvex.core.common");
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.wirepact");
    kp::import_all(m, "korvex.trade.veltrix");
    init_texts();
    protocol.class_name = "Lomere";
    protocol.request_fields = trade::kForeignFields;
    protocol.oridata = trade::kForeignOridataIndex;
    protocol.signdata = trade::kForeignSigndataIndex;
    protocol.quantity_fields = kQuantityFields;
    protocol.book_new_order = &book_new_order;
    protocol.load(m, "FOrderReply", "FMatchReply", trade::kForeignOrderFunction);
    protocol.reduce_code = kp::book_texts().del_code;
    nb::object common = nb::getattr(m, "Common");

    auto cls = nb::class_<Lomere>(m, "Lomere", nb::dynamic_attr());
    kp::add_order_constants(cls, kFailures);
    kp::add_request_record(cls, "Send210", trade::kForeignFields,
                           {{"price", "float"}, {"stopprice", "float"}, {"orderqty", "int"}});
    kp::bind_report(cls, "Response310", "回報資料", kReport310, kp::ReportInput::ExactList,
                    common.attr("parse_float"), common.attr("parse_number"));
    kp::bind_report(cls, "Response311", "成回", kReport311, kp::ReportInput::ExactList,
                    common.attr("parse_float"), common.attr("parse_number"));
    kp::bind_order_protocol(cls, protocol, &parse_reply, &parse_match);
}
