// Values as the interpreter's own rules see them: truth, equality, text forms and concatenation.
// Each raises the interpreter's exception on failure; needs the interpreter lock and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string>

namespace korvex::py {

namespace nb = nanobind;

bool is_true(nb::handle value);           // bool(value)
bool equals(nb::handle a, nb::handle b);  // a == b
inline bool equals_false(nb::handle value) {
    return equals(value, Py_False);
}
nb::str text_of(nb::handle value);  // str(value)
// str(value) as UTF-8; a text UTF-8 cannot write is refused naming `what`, or without it the
// parameter that holds `value` (utf8(), args.h).
std::string text_utf8(nb::handle value, const char* what = nullptr);
std::string text_or_empty(nb::handle value);    // the same; empty when str() fails
nb::object concat(nb::handle a, nb::handle b);  // a + b, the interpreter's operator
inline bool is_set(nb::handle value) {          // there, and not None
    return value.is_valid() && !value.is_none();
}

// str(value) percent-encoded for a query string: only unreserved characters stay. Its UTF-8 is
// what is encoded, refused as text_utf8 refuses it.
nb::object query_value(nb::handle value, const char* what = nullptr);

// The parts joined into one text, each written as str(part): a log line or an on_error text.
nb::str joined(std::initializer_list<nb::handle> parts);

}  // namespace korvex::py
