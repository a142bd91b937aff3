// Operations on the live records of an order book: tests of their text and code fields, new
// records, dictionary filing and quantities read as integers. Each raises the interpreter's
// exception on failure and needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

#include "py/support/interp/attrs.h"

namespace korvex::py {

namespace nb = nanobind;

// An empty text; any other value, text or not, counts as present.
bool is_empty_text(nb::handle v);
// A code field as text; a value that is not text matches no code.
std::string_view code_text(nb::handle v);
// v.strip()
nb::object stripped(nb::handle v);
// type() with no arguments.
nb::object make_plain(PyObject* type);
// rawstatus + marker, the interpreter's concatenation.
nb::object appended(nb::handle text, nb::handle marker);

// The entry under `key`, or a null handle.
nb::handle find(const nb::dict& table, nb::handle key);
void file(const nb::dict& table, nb::handle key, nb::handle value);

// A quantity held by `owner`'s field `name`: an integer, or a whole float read as its integer;
// TypeError naming the field otherwise.
std::int64_t quantity(const char* owner, PyObject* name, nb::handle v);
inline std::int64_t quantity_of(const char* owner, nb::handle record, PyObject* name) {
    return quantity(owner, name, get_attr(record, name));
}
// What a request's number of lots `v` is: a whole number (an integer, not a bool, which would
// go out as "True"; or a whole float) within trade::kMaxRequestLots either way; a whole number
// beyond it; or no whole number.
enum class RequestLots { kFit, kBeyondReports, kNotWhole };
RequestLots request_lots(nb::handle v);

}  // namespace korvex::py
