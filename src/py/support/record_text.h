// Text forms of records and values written straight into a log line, without making interpreter
// texts on the way: a value record whose repr is its class's own is written field by field,
// lists item by item, texts of ASCII, integers, floats, booleans and None natively, every other
// value through its repr().
// Runs on the caller's thread with the interpreter lock held, and never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace korvex::py {

namespace nb = nanobind;

// Appends str(obj) to `out` as UTF-8.
void append_text(std::string& out, nb::handle obj);
// Appends repr(value) to `out` as UTF-8; lists of such values natively too.
void append_repr(std::string& out, nb::handle value);

}  // namespace korvex::py
