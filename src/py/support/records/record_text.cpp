/*
 * Writes str() of records and repr() of values into a log line without building the whole text as
 * an interpreter string first. append_text asks record_view whether the object is a value record
 * whose repr is its class's own. If it is, append_text reads the field values and interleaves them
 * with the class's prepared text pieces, writing each value through append_repr. append_repr
 * writes lists, ASCII texts, 64-bit integers, floats, None and the booleans without the
 * interpreter, and any other value through repr(). Both use the interpreter's repr guard against
 * self-containing values, and any text the strict UTF-8 conversion rejects is written with
 * backslash escapes.
 */
#include "py/support/records/record_text.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "py/support/fast/field_reader.h"
#include "py/support/interp/errors.h"
#include "py/support/records/record.h"

namespace korvex::py {

namespace {

// A text that holds lone surrogates is written with them escaped, as the logger writes it.
template <class Line>
void append_utf8(Line& out, nb::handle s) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size)) {
        out.text(std::string_view(utf8, static_cast<std::size_t>(size)));
        return;
    }
    // The strict conversion's pending error is cleared so that the escaped encoding runs with no
    // exception set.
    clear_ordinary_error();
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "backslashreplace"));
    if (!bytes.is_valid()) throw nb::python_error();
    out.text(std::string_view(PyBytes_AS_STRING(bytes.ptr()),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
}

}  // namespace

template <class Line>
void append_repr(Line& out, nb::handle value) {
    PyObject* v = value.ptr();
    if (PyList_CheckExact(v)) {
        // Nonzero means this list is already being written further up the stack, as when it
        // contains itself, so it shows as "[...]" like the list's own repr; a negative result is
        // an error.
        const int busy = Py_ReprEnter(v);
        if (busy != 0) {
            if (busy < 0) throw nb::python_error();
            out.text("[...]");
            return;
        }
        // Once the guard is entered it must be left on every exit, so the catch releases it before
        // rethrowing.
        try {
            out.text("[");
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
                if (i) out.text(", ");
                append_repr(out, nb::borrow(PyList_GET_ITEM(v, i)));
            }
            out.text("]");
        } catch (...) {
            Py_ReprLeave(v);
            throw;
        }
        Py_ReprLeave(v);
        return;
    }
    // An ASCII text stores one byte per character, so its data is already the UTF-8 text.
    if (PyUnicode_CheckExact(v) && PyUnicode_IS_ASCII(v)) {
        out.ascii_repr(std::string_view(static_cast<const char*>(PyUnicode_DATA(v)),
                                        static_cast<std::size_t>(PyUnicode_GET_LENGTH(v))));
        return;
    }
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        // An integer too large for long long sets `overflow` and falls through to repr() below.
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (!overflow && !(n == -1 && PyErr_Occurred())) {
            out.int_repr(static_cast<std::int64_t>(n));
            return;
        }
        // Only an integer that does not fit, or a failed conversion, reaches here; any pending
        // error is dropped before repr() is called.
        clear_ordinary_error();
    } else if (PyFloat_CheckExact(v)) {
        out.float_repr(PyFloat_AS_DOUBLE(v));
        return;
    } else if (v == Py_None || v == Py_True || v == Py_False) {
        out.text(v == Py_None ? "None" : v == Py_True ? "True" : "False");
        return;
    }
    nb::object r = nb::steal(PyObject_Repr(v));
    if (!r.is_valid()) throw nb::python_error();
    append_utf8(out, r);
}

namespace {

// A value whose repr cannot show a record: no record can hold itself through it.
bool is_atomic(PyObject* v) {
    return PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
           v == Py_None || PyBool_Check(v);
}

}  // namespace

template <class Line>
void append_text(Line& out, nb::handle obj) {
    // Anything that is not a value record with its own repr is written as str(obj).
    const auto view = record_view(obj);
    if (!view) {
        nb::object s = nb::steal(PyObject_Str(obj.ptr()));
        if (!s.is_valid()) throw nb::python_error();
        append_utf8(out, s);
        return;
    }
    const std::vector<nb::object>& names = *view->names;
    // Records with up to 64 fields keep their values on the stack; only larger ones allocate.
    std::array<nb::object, 64> few;  // most records
    std::vector<nb::object> many(names.size() > few.size() ? names.size() : 0);
    const std::span<nb::object> values =
        many.empty() ? std::span(few).first(names.size()) : std::span(many);
    // When the fast reader does not fill the values, each one is looked up by attribute name
    // instead.
    if (!read_in_order(obj, names, values))
        for (std::size_t i = 0; i < names.size(); ++i) {
            values[i] = nb::steal(PyObject_GetAttr(obj.ptr(), names[i].ptr()));
            if (!values[i].is_valid()) throw nb::python_error();
        }
    bool atomic = true;
    for (const nb::object& v : values) atomic = atomic && is_atomic(v.ptr());
    // As the record's repr: a record inside its own fields shows as "...". Fields of plain
    // values cannot hold it, and then the interpreter's guard is not needed.
    const int busy = atomic ? 0 : Py_ReprEnter(obj.ptr());
    if (busy != 0) {
        if (busy < 0) throw nb::python_error();
        out.text("...");
        return;
    }
    try {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // For fields a=1 and b='x', this writes "Name(a=", then 1, then ", b=", then 'x', and
            // after the loop ")", giving "Name(a=1, b='x')".
            out.text((*view->pieces)[i]);
            append_repr(out, values[i]);
        }
        out.text(view->pieces->back());
    } catch (...) {
        if (!atomic) Py_ReprLeave(obj.ptr());
        throw;
    }
    if (!atomic) Py_ReprLeave(obj.ptr());
}

// The templates are defined only in this file, so each line type used elsewhere is instantiated
// here.
template void append_text(text::LogLine&, nb::handle);
template void append_repr(text::LogLine&, nb::handle);
template void append_text(text::LineText&, nb::handle);
template void append_repr(text::LineText&, nb::handle);

}  // namespace korvex::py
