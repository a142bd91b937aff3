// The report records of the foreign order channel, Lomere.Response310 (order report, "310") and
// Lomere.Response311 (match report, "311"): one field per position of the received field list,
// each kept as received or read as a price or a quantity the way Common reads them. No field is
// trimmed. The constructor takes exactly a list.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/text/number.h"
#include "py/support/args.h"
#include "py/trade/ravik_reports.h"

namespace korvex::py::lomere {

namespace nb = nanobind;
using ravik::Conv;
using ravik::Report;
using ravik::ReportField;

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
    {"tradeseq", T}, {"networkid", T}, {"exectype", T}, {"ordertime", T},
    {"orderno", T}, {"productkind", T}, {"brokerid", T}, {"investoracno", T},
    {"subact", T}, {"exchange", T}, {"symbol", T}, {"maturitymonthyear", T},
    {"putorcall", T}, {"strikeprice", T}, {"side1", T}, {"symbol2", T},
    {"maturitymonthyear2", T}, {"putorcall2", T}, {"strikeprice2", T}, {"side2", T},
    {"bs", T}, {"ordertype", T}, {"price", P}, {"stopprice", P},
    {"orderqty", Q}, {"ordercondition", T}, {"opencloseflag", T}, {"befsqty", Q},
    {"leavesqty", Q}, {"cumqty", Q}, {"statuscode", T}, {"orderstatus", T},
    {"ae", T}, {"odrsrc", T}, {"odrmedia", T}, {"order_src", T},
    {"tradedate", T}, {"pricebase", Q}, {"note", T}, {"op", T},
    {"aeflag", T}, {"loginid", T},
}};

inline constexpr std::array<ReportField, r311::count> kReport311 = {{
    {"tradeseq", T}, {"networkid", T}, {"exectype", T}, {"matchtime", T},
    {"orderno", T}, {"productkind", T}, {"brokerid", T}, {"investoracno", T},
    {"subact", T}, {"exchange", T}, {"symbol", T}, {"maturitymonthyear", T},
    {"putorcall", T}, {"strikeprice", T}, {"side1", T}, {"symbol2", T},
    {"maturitymonthyear2", T}, {"putorcall2", T}, {"strikeprice2", T}, {"side2", T},
    {"bs", T}, {"opencloseflag", T}, {"matchprice", P}, {"matchqty", Q},
    {"befsqty", Q}, {"leavesqty", Q}, {"cumqty", Q}, {"ae", T},
    {"exectranstype", T}, {"execid", T}, {"ordexecid", T}, {"tradedate", T},
    {"pricebase", Q},
}};
// clang-format on
static_assert(std::string_view(kReport310[r310::loginid].name) == "loginid");
static_assert(std::string_view(kReport311[r311::pricebase].name) == "pricebase");

using Report310 = Report<r310::count>;
using Report311 = Report<r311::count>;

// Binds Report<N> as `name` inside `scope` (the Lomere class), with constructor `(data)`, data
// exactly a list. `parse_float`/`parse_number` are Common's readers: called for values that are
// not text, and for a text the fast path cannot read, so their own error is raised.
template <std::size_t N>
void bind_foreign_report(nb::handle scope, const char* name, const char* doc,
                         const std::array<ReportField, N>& fields, nb::handle parse_float,
                         nb::handle parse_number) {
    auto convert = [=](nb::handle item, Conv conv) -> nb::object {
        if (conv == Conv::Price) {
            if (PyUnicode_CheckExact(item.ptr()))
                if (auto v = text::parse_float(utf8(item))) return nb::float_(*v);
            return parse_float(item);
        }
        if (conv == Conv::Quantity) {
            if (PyUnicode_CheckExact(item.ptr()))
                if (auto v = text::parse_number(utf8(item))) return nb::int_(*v);
            return parse_number(item);
        }
        return nb::borrow(item);
    };
    auto cls = nb::class_<Report<N>>(scope, name, doc);
    cls.def(
        "__init__",
        [fields, convert](Report<N>* self, nb::handle data) {
            require_exact(data, &PyList_Type, "data", "list");
            // Size and items are read afresh: a conversion may run code that changes the list.
            Report<N> built;
            for (std::size_t i = 0; i < N; ++i) {
                if (static_cast<Py_ssize_t>(i) >= PyList_GET_SIZE(data.ptr()))
                    throw nb::index_error("list index out of range");
                nb::object item = nb::borrow(PyList_GET_ITEM(data.ptr(), i));
                built.v[i] = convert(item, fields[i].conv);
            }
            new (self) Report<N>(std::move(built));
        },
        nb::arg("data").none());
    for (std::size_t i = 0; i < N; ++i) {
        cls.def_prop_rw(
            fields[i].name, [i](Report<N>& r) { return r.v[i]; },
            [i](Report<N>& r, nb::object value) { r.v[i] = std::move(value); });
    }
}

}  // namespace korvex::py::lomere
