// The report records of the domestic order channel, Ravik.Response300 (order report, "300") and
// Ravik.Response301 (match report, "301"): one field per position of the received field list,
// each kept as received, trimmed, or read as a price or a quantity the way Common reads them.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/text/number.h"
#include "py/support/args.h"

namespace korvex::py::ravik {

namespace nb = nanobind;

enum class Conv { Text, Trimmed, Price, Quantity };
struct ReportField {
    const char* name;
    Conv conv;
};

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
    {"tradeseq", T}, {"networkid", T}, {"orinetworkid", T}, {"exectype", T},
    {"ordertime", T}, {"orderno", T}, {"productkind", T}, {"brokerid", T},
    {"investoracno", T}, {"subact", T}, {"productid", T}, {"bs", T},
    {"ordertype", T}, {"price", P}, {"orderqty", Q}, {"ordercondition", T},
    {"opencloseflag", T}, {"befsqty", Q}, {"leavesqty", Q}, {"statuscode", T},
    {"orderstatus", T}, {"ordernoserialno", T}, {"orderreplyserialno", T}, {"ae", T},
    {"odrsrc", T}, {"odrmedia", T}, {"order_src", T}, {"flowgroup", T},
    {"tradedate", T}, {"acccountdate", T}, {"note", T}, {"op", T},
    {"aeflag", T}, {"loginid", T}, {"sourcecode", T}, {"oriseq", Conv::Trimmed},
}};

inline constexpr std::array<ReportField, r301::count> kReport301 = {{
    {"tradeseq", T}, {"networkid", T}, {"orinetworkid", T}, {"exectype", T},
    {"matchtime", T}, {"orderno", T}, {"productkind", T}, {"brokerid", T},
    {"investoracno", T}, {"subact", T}, {"productid", T}, {"bs", T},
    {"matchprice", P}, {"matchqty", Q}, {"opencloseflag", T}, {"befsqty", Q},
    {"leavesqty", Q}, {"cumqty", Q}, {"execid", T}, {"ae", T},
    {"productid1", T}, {"bs1", T}, {"matchprice1", P}, {"matchqty1", Q},
    {"productid2", T}, {"bs2", T}, {"matchprice2", P}, {"matchqty2", Q},
    {"cuttype", T}, {"flowgroup", T}, {"tradedate", T}, {"accountdate", T},
}};
// clang-format on
static_assert(std::string_view(kReport300[r300::oriseq].name) == "oriseq");
static_assert(std::string_view(kReport301[r301::accountdate].name) == "accountdate");

template <std::size_t N>
struct Report {
    std::array<nb::object, N> v;
};
using Report300 = Report<r300::count>;
using Report301 = Report<r301::count>;

// Binds Report<N> as `name` inside `scope` (the Ravik class), with constructor `(data)`.
// `parse_float`/`parse_number` are Common's readers: called for values that are not text, and
// for a text the fast path cannot read, so their own error is raised.
template <std::size_t N>
void bind_report(nb::handle scope, const char* name, const char* doc,
                 const std::array<ReportField, N>& fields, nb::handle parse_float,
                 nb::handle parse_number) {
    auto convert = [=](nb::handle item, Conv conv) -> nb::object {
        switch (conv) {
            case Conv::Text:
                return nb::borrow(item);
            case Conv::Trimmed:
                return item.attr("strip")();
            case Conv::Price:
                if (PyUnicode_CheckExact(item.ptr()))
                    if (auto v = text::parse_float(utf8(item))) return nb::float_(*v);
                return parse_float(item);
            case Conv::Quantity:
                if (PyUnicode_CheckExact(item.ptr()))
                    if (auto v = text::parse_number(utf8(item))) return nb::int_(*v);
                return parse_number(item);
        }
        return nb::none();
    };
    auto cls = nb::class_<Report<N>>(scope, name, doc);
    cls.def(
        "__init__",
        [fields, convert](Report<N>* self, nb::handle data) {
            if (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr()))
                require_exact(data, &PyList_Type, "data", "list");
            // Size and items are read afresh: a conversion may run code that changes the list.
            Report<N> built;
            for (std::size_t i = 0; i < N; ++i) {
                if (static_cast<Py_ssize_t>(i) >= PySequence_Fast_GET_SIZE(data.ptr()))
                    throw nb::index_error("list index out of range");
                nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(data.ptr(), i));
                built.v[i] = convert(item, fields[i].conv);
            }
            new (self) Report<N>(std::move(built));
        },
        nb::arg("data"));
    for (std::size_t i = 0; i < N; ++i) {
        cls.def_prop_rw(
            fields[i].name, [i](Report<N>& r) { return r.v[i]; },
            [i](Report<N>& r, nb::object value) { r.v[i] = std::move(value); });
    }
}

}  // namespace korvex::py::ravik
