/*
 * Small interpreter operations on the order book's records and dictionaries. stripped, appended,
 * find, file and quantity throw nb::python_error with the interpreter's error set. quantity reads
 * a field as int64 or raises TypeError, while request_lots only classifies a lot count and raises
 * for no type.
 */
#include "py/support/trade/book_ops.h"

#include <cmath>

#include "core/trade/quantity.h"
#include "py/support/interp/args.h"
#include "py/support/interp/interned.h"
#include "py/support/records/record.h"

namespace korvex::py {

bool is_empty_text(nb::handle v) {
    return PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) == 0;
}

std::string_view code_text(nb::handle v) {
    // A non-str yields a fixed one-byte view rather than an error, so callers compare it like any
    // code.
    return PyUnicode_Check(v.ptr()) ? utf8(v) : std::string_view("\x7f", 1);
}

nb::object stripped(nb::handle v) {
    PyObject* r = PyObject_CallMethodObjArgs(v.ptr(), interned("strip"), nullptr);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::object make_plain(PyObject* type) {
    return new_record(type);
}

nb::object appended(nb::handle text, nb::handle marker) {
    PyObject* r = PyNumber_Add(text.ptr(), marker.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::handle find(const nb::dict& table, nb::handle key) {
    PyObject* v = PyDict_GetItemWithError(table.ptr(), key.ptr());
    // A null return with no error set means the key is absent. The value is borrowed and stays
    // valid while the table holds it.
    if (!v && PyErr_Occurred()) throw nb::python_error();
    return v;
}

void file(const nb::dict& table, nb::handle key, nb::handle value) {
    if (PyDict_SetItem(table.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
}

namespace {

bool is_whole(double d) {
    // NaN fails the first test and infinities fail the second. 2**63 is about 9.223e18, so every
    // value that passes fits the int64 cast: 3.0 gives 3, and 3.5 ends in TypeError.
    return std::trunc(d) == d && std::fabs(d) < 9.2e18;
}

}  // namespace

std::int64_t quantity(const char* owner, PyObject* name, nb::handle v) {
    if (PyLong_Check(v.ptr())) {
        const long long n = PyLong_AsLongLong(v.ptr());
        // An int beyond int64 raises OverflowError here.
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        return n;
    }
    if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AS_DOUBLE(v.ptr());
        if (is_whole(d)) return static_cast<std::int64_t>(d);
    }
    PyErr_Format(PyExc_TypeError, "%s.%U holds %s, not an integer quantity", owner, name,
                 Py_TYPE(v.ptr())->tp_name);
    throw nb::python_error();
}

RequestLots request_lots(nb::handle v) {
    auto within = [](auto n) {
        return n >= -trade::kMaxRequestLots && n <= trade::kMaxRequestLots
                   ? RequestLots::kFit
                   : RequestLots::kBeyondReports;
    };
    // This test comes before PyLong_Check, which accepts bools too.
    if (PyBool_Check(v.ptr())) return RequestLots::kNotWhole;
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        // Overflow sets no error, so a huge int counts as beyond rather than failing.
        return overflow ? RequestLots::kBeyondReports : within(n);
    }
    if (!PyFloat_Check(v.ptr())) return RequestLots::kNotWhole;
    const double d = PyFloat_AS_DOUBLE(v.ptr());
    // inf and NaN count as not whole rather than beyond.
    if (!std::isfinite(d) || std::trunc(d) != d) return RequestLots::kNotWhole;
    return within(d);
}

}  // namespace korvex::py
