// korvex.core.common: product-kind and symbol checks, number reading of received fields, and the
// trade channel's body transform. `function` is the text that opens every joined quote request.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "core/text/number.h"
#include "core/text/product.h"
#include "core/text/shift.h"
#include "py/support/interp/args.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/signature.h"

namespace nb = nanobind;
using namespace nb::literals;
using korvex::py::utf8;

namespace {

// This empty type exists only as the Python class that the static methods are attached to.
struct Common {};

// Sets a ValueError with the value's repr in the message, then throws python_error so that
// nanobind raises the error already set.
[[noreturn]] void cannot_convert(const char* kind, nb::handle value) {
    nb::object r = nb::repr(value);
    PyErr_Format(PyExc_ValueError, "could not convert string to %s: %s", kind,
                 std::string(utf8(r)).c_str());
    throw nb::python_error();
}

// A value that is not a str goes through Python's float protocol, so ints and objects with
// __float__ work and other types raise Python's own error. Only a str is read by
// text::parse_float, and a str it cannot read ends in cannot_convert.
nb::object parse_float(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) {
        nb::object f = nb::steal(PyNumber_Float(value.ptr()));
        if (!f.is_valid()) throw nb::python_error();
        return f;
    }
    auto v = korvex::text::parse_float(utf8(value));
    if (!v) cannot_convert("float", value);
    return nb::float_(*v);
}

// This splits the same way as parse_float: a non-str goes through Python's int protocol (a float
// 2.7 gives 2), and a str goes through text::parse_number.
nb::object parse_number(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) {
        nb::object n = nb::steal(PyNumber_Long(value.ptr()));
        if (!n.is_valid()) throw nb::python_error();
        return n;
    }
    auto v = korvex::text::parse_number(utf8(value));
    if (!v) cannot_convert("int", value);
    return nb::int_(*v);
}

nb::bytes shift(nb::handle header_length, nb::handle frame, bool left) {
    // PyNumber_AsSsize_t returns -1 with an error set for a non-integer, or for a value too large
    // when OverflowError is passed. A real -1 has no error set and is caught by the negative check
    // below.
    const Py_ssize_t n = PyNumber_AsSsize_t(header_length.ptr(), PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "header_length must not be negative");
        throw nb::python_error();
    }
    // `header_length` is passed on without being checked against the frame's size.
    const std::string bytes = korvex::py::bytes_of(frame, "frame");
    const std::string out = left ? korvex::text::shift_left(static_cast<size_t>(n), bytes)
                                 : korvex::text::shift_right(static_cast<size_t>(n), bytes);
    return korvex::py::to_bytes(out);
}

}  // namespace

NB_MODULE(common, m) {
    korvex::py::init_module();
    nb::class_<Common>(m, "Common",
                       "Shared helpers: product-kind and symbol checks, number reading of received "
                       "fields, and the trade channel's body transform.")
        .def_static(
            "get_productkind",
            [](nb::handle productid) {
                // The product kind is one char, returned to Python as a one-character str.
                return std::string(1, korvex::text::product_kind(utf8(productid, "productid")));
            },
            "productid"_a.none(),
            "Product-kind code of a domestic product id: 'O' when the id carries a strike "
            "(three or more digits after its root), else 'F'.")
        .def_static(
            "check_symbol",
            [](nb::handle exchange, nb::handle symbol) {
                // The `&&` chain stops at the first false test, so a non-str argument gives False
                // instead of raising, and utf8 is only called on str values.
                return PyUnicode_Check(exchange.ptr()) && PyUnicode_Check(symbol.ptr()) &&
                       korvex::text::valid_symbol(utf8(exchange, "exchange"),
                                                  utf8(symbol, "symbol"));
            },
            "exchange"_a.none(), "symbol"_a.none(),
            "True when the exchange code and symbol are non-empty printable texts without "
            "blanks.")
        .def_static("parse_float", &parse_float, "value"_a.none(),
                    "A received field as float; blank text reads as 0.0.")
        .def_static("parse_number", &parse_number, "value"_a.none(),
                    "A received field as int; blank text reads as 0, a decimal as its integer "
                    "part.")
        .def_static(
            "bit_array_to_shift_left",
            [](nb::handle n, nb::handle frame) { return shift(n, frame, true); },
            "header_length"_a.none(), "frame"_a.none(),
            "Transforms the body of an outgoing trade frame; header and end byte kept.")
        .def_static(
            "bit_array_to_shift_right",
            [](nb::handle n, nb::handle frame) { return shift(n, frame, false); },
            "header_length"_a.none(), "frame"_a.none(), "Undoes bit_array_to_shift_left.");
    // Each method name is paired with the signature text given for it, on the Common class.
    korvex::py::sign_methods(
        m.attr("Common"),
        {{"get_productkind", "(productid: str) -> str"},
         {"check_symbol", "(exchange: str, symbol: str) -> bool"},
         {"parse_float", "(value: Any) -> float"},
         {"parse_number", "(value: Any) -> int"},
         {"bit_array_to_shift_left", "(header_length: int, frame: bytes) -> bytes"},
         {"bit_array_to_shift_right", "(header_length: int, frame: bytes) -> bytes"}});
    // The text is set on the module, not on Common, so it is read as common.function.
    m.attr("function") = "KVX";
}
