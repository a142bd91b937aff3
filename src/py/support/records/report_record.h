// Report records of the order channels: one field per position of the received field list,
// each taken as received, trimmed, or read as a price or a quantity the way Common reads them.
// The record holds its values in a fixed array; the report handlers read them by position.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "core/text/number.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/signature.h"
#include "py/support/records/field_codes.h"

namespace korvex::py {

namespace nb = nanobind;

enum class Conv { Text, Trimmed, Price, Quantity };
struct ReportField {
    const char* name;
    Conv conv;
    const CodeSet* codes = nullptr;  // a coded field: the codes its help names
};

template <std::size_t N>
struct Report {
    static constexpr std::size_t size = N;
    std::array<nb::object, N> v;
};

// What the constructor accepts as `data`.
enum class ReportInput {
    ListOrTuple,  // a list or a tuple; anything else, None too, names the expected type
    ExactList,    // exactly a list; anything else, None too, names the expected type
};

// The help of a report class's constructor: how it reads `data`, then the codes of its fields.
std::string report_init_doc(std::span<const ReportField> fields, ReportInput input);

// Binds Report<N> as `name` inside `scope` (the protocol class), with constructor `(data)`.
// `fields` (N of them) outlive the module.
// `parse_float`/`parse_number` are Common's readers: called for values that are not text, and
// for a text the fast path cannot read, so their own error is raised.
template <std::size_t N>
void bind_report(nb::handle scope, const char* name, const char* doc,
                 std::span<const ReportField> fields, ReportInput input, nb::handle parse_float,
                 nb::handle parse_number) {
    if (fields.size() != N)
        raise_error(PyExc_RuntimeError, (std::string(name) + ": field count").c_str());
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
    auto init = [fields, convert, input](Report<N>* self, nb::handle data) {
        if (input == ReportInput::ExactList ||
            (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr())))
            require_exact(data, &PyList_Type, "data", "list");
        // Size and items are read afresh: a conversion may run code that changes the list.
        Report<N> built;
        for (std::size_t i = 0; i < N; ++i) {
            if (static_cast<Py_ssize_t>(i) >= PySequence_Fast_GET_SIZE(data.ptr()))
                raise_error(PyExc_IndexError, "list index out of range");
            nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(data.ptr(), i));
            built.v[i] = convert(item, fields[i].conv);
        }
        new (self) Report<N>(std::move(built));
    };
    auto cls = nb::class_<Report<N>>(scope, name, doc);
    const std::string init_doc = report_init_doc(fields, input);
    cls.def("__init__", init, nb::arg("data").none(), init_doc.c_str());
    for (std::size_t i = 0; i < N; ++i) {  // a field takes any value, None too
        cls.def_prop_rw(
            fields[i].name, [i](Report<N>& r) { return r.v[i]; },
            [i](Report<N>& r, nb::object value) { r.v[i] = std::move(value); },
            nb::arg("value").none());
    }
    sign_methods(cls, {{"__init__", "(self, data: List[str])"}});
}

}  // namespace korvex::py
