// The report records of the domestic order channel, Ravik.Response300 (order report, "300") and
// Ravik.Response301 (match report, "301"): one field per position of the received field list,
// each taken as received, trimmed, or read as a price or a quantity the way Common reads them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "py/support/records/report_record.h"

namespace korvex::py::ravik {

// clang-format off
// Positions of the order report.
namespace r300 {
enum : std::size_t {
    tradeseq, networkid, orinetworkid, exectype, ordertime, orderno, productkind, brokerid,
    investoracno, subact, productid, bs, ordertype, price, orderqty, ordercondition,
    opencloseflag, befsqty, leavesqty, statuscode, orderstatus, ordernoserialno,
    orderreplyserialno, ae, odrsrc, odrmedia, order_src, flowgroup, tradedate, acccountdate,
    note, op, aeflag, loginid, sourcecode, oriseq, count
};
}  // namespace r300

// Positions of the match report.
namespace r301 {
enum : std::size_t {
    tradeseq, networkid, orinetworkid, exectype, matchtime, orderno, productkind, brokerid,
    investoracno, subact, productid, bs, matchprice, matchqty, opencloseflag, befsqty, leavesqty,
    cumqty, execid, ae, productid1, bs1, matchprice1, matchqty1, productid2, bs2, matchprice2,
    matchqty2, cuttype, flowgroup, tradedate, accountdate, count
};
}  // namespace r301

constexpr Conv T = Conv::Text, P = Conv::Price, Q = Conv::Quantity;

// Field names and conversions, position by position.
inline constexpr std::array<ReportField, r300::count> kReport300 = {{
    {"tradeseq", T}, {"networkid", T}, {"orinetworkid", T}, {"exectype", T, &kReportKinds},
    {"ordertime", T}, {"orderno", T}, {"productkind", T}, {"brokerid", T}, {"investoracno", T},
    {"subact", T}, {"productid", T}, {"bs", T, &kBrokerCodes}, {"ordertype", T, &kBrokerCodes},
    {"price", P}, {"orderqty", Q}, {"ordercondition", T, &kConditions},
    {"opencloseflag", T, &kOpenClose}, {"befsqty", Q}, {"leavesqty", Q},
    {"statuscode", T, &kReportStatuses}, {"orderstatus", T, &kReportStatuses},
    {"ordernoserialno", T}, {"orderreplyserialno", T}, {"ae", T}, {"odrsrc", T}, {"odrmedia", T},
    {"order_src", T}, {"flowgroup", T}, {"tradedate", T}, {"acccountdate", T}, {"note", T},
    {"op", T}, {"aeflag", T}, {"loginid", T}, {"sourcecode", T}, {"oriseq", Conv::Trimmed},
}};

inline constexpr std::array<ReportField, r301::count> kReport301 = {{
    {"tradeseq", T}, {"networkid", T}, {"orinetworkid", T}, {"exectype", T, &kFillKinds},
    {"matchtime", T}, {"orderno", T}, {"productkind", T}, {"brokerid", T}, {"investoracno", T},
    {"subact", T}, {"productid", T}, {"bs", T, &kBrokerCodes}, {"matchprice", P}, {"matchqty", Q},
    {"opencloseflag", T, &kOpenClose}, {"befsqty", Q}, {"leavesqty", Q}, {"cumqty", Q},
    {"execid", T}, {"ae", T}, {"productid1", T}, {"bs1", T, &kBrokerCodes}, {"matchprice1", P},
    {"matchqty1", Q}, {"productid2", T}, {"bs2", T, &kBrokerCodes}, {"matchprice2", P},
    {"matchqty2", Q}, {"cuttype", T}, {"flowgroup", T}, {"tradedate", T}, {"accountdate", T},
}};
// clang-format on
static_assert(std::string_view(kReport300[r300::oriseq].name) == "oriseq");
static_assert(std::string_view(kReport301[r301::accountdate].name) == "accountdate");

using Report300 = Report<r300::count>;
using Report301 = Report<r301::count>;

}  // namespace korvex::py::ravik
