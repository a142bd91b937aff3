// The report records of the foreign order channel, Lomere.Response310 (order report, "310") and
// Lomere.Response311 (match report, "311"): one field per position of the received field list,
// each taken as received or read as a price or a quantity the way Common reads them. No field is
// trimmed. The constructor takes exactly a list.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "py/support/records/report_record.h"

namespace korvex::py::lomere {

// clang-format off
// Positions of the order report.
namespace r310 {
enum : std::size_t {
    tradeseq, networkid, exectype, ordertime, orderno, productkind, brokerid, investoracno,
    subact, exchange, symbol, maturitymonthyear, putorcall, strikeprice, side1, symbol2,
    maturitymonthyear2, putorcall2, strikeprice2, side2, bs, ordertype, price, stopprice,
    orderqty, ordercondition, opencloseflag, befsqty, leavesqty, cumqty, statuscode,
    orderstatus, ae, odrsrc, odrmedia, order_src, tradedate, pricebase, note, op, aeflag,
    loginid, count
};
}  // namespace r310

// Positions of the match report.
namespace r311 {
enum : std::size_t {
    tradeseq, networkid, exectype, matchtime, orderno, productkind, brokerid, investoracno,
    subact, exchange, symbol, maturitymonthyear, putorcall, strikeprice, side1, symbol2,
    maturitymonthyear2, putorcall2, strikeprice2, side2, bs, opencloseflag, matchprice,
    matchqty, befsqty, leavesqty, cumqty, ae, exectranstype, execid, ordexecid, tradedate,
    pricebase, count
};
}  // namespace r311

constexpr Conv T = Conv::Text, P = Conv::Price, Q = Conv::Quantity;

// Field names and conversions, position by position.
inline constexpr std::array<ReportField, r310::count> kReport310 = {{
    {"tradeseq", T}, {"networkid", T}, {"exectype", T, &kReportKinds}, {"ordertime", T},
    {"orderno", T}, {"productkind", T, &kForeignProductKinds}, {"brokerid", T}, {"investoracno", T},
    {"subact", T}, {"exchange", T}, {"symbol", T}, {"maturitymonthyear", T},
    {"putorcall", T, &kPutOrCall}, {"strikeprice", T}, {"side1", T, &kBrokerCodes}, {"symbol2", T},
    {"maturitymonthyear2", T}, {"putorcall2", T, &kPutOrCall}, {"strikeprice2", T},
    {"side2", T, &kBrokerCodes}, {"bs", T, &kBrokerCodes}, {"ordertype", T, &kBrokerCodes},
    {"price", P}, {"stopprice", P}, {"orderqty", Q}, {"ordercondition", T, &kConditions},
    {"opencloseflag", T, &kOpenClose}, {"befsqty", Q}, {"leavesqty", Q}, {"cumqty", Q},
    {"statuscode", T, &kReportStatuses}, {"orderstatus", T, &kReportStatuses}, {"ae", T},
    {"odrsrc", T}, {"odrmedia", T}, {"order_src", T}, {"tradedate", T}, {"pricebase", Q},
    {"note", T}, {"op", T}, {"aeflag", T}, {"loginid", T},
}};

inline constexpr std::array<ReportField, r311::count> kReport311 = {{
    {"tradeseq", T}, {"networkid", T}, {"exectype", T, &kFillKinds}, {"matchtime", T},
    {"orderno", T}, {"productkind", T, &kForeignProductKinds}, {"brokerid", T}, {"investoracno", T},
    {"subact", T}, {"exchange", T}, {"symbol", T}, {"maturitymonthyear", T},
    {"putorcall", T, &kPutOrCall}, {"strikeprice", T}, {"side1", T, &kBrokerCodes}, {"symbol2", T},
    {"maturitymonthyear2", T}, {"putorcall2", T, &kPutOrCall}, {"strikeprice2", T},
    {"side2", T, &kBrokerCodes}, {"bs", T, &kBrokerCodes}, {"opencloseflag", T, &kOpenClose},
    {"matchprice", P}, {"matchqty", Q}, {"befsqty", Q}, {"leavesqty", Q}, {"cumqty", Q}, {"ae", T},
    {"exectranstype", T}, {"execid", T}, {"ordexecid", T}, {"tradedate", T}, {"pricebase", Q},
}};
// clang-format on
static_assert(std::string_view(kReport310[r310::loginid].name) == "loginid");
static_assert(std::string_view(kReport311[r311::pricebase].name) == "pricebase");

using Report310 = Report<r310::count>;
using Report311 = Report<r311::count>;

}  // namespace korvex::py::lomere
