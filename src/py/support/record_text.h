// Text forms of records written straight into a log line, without making interpreter texts on
// the way: a value record whose repr is its class's own is written field by field, texts of
// ASCII, integers, floats, booleans and None natively, every other value through its repr().
// Runs on the caller's thread with the interpreter lock held, and never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace korvex::py {

namespace nb = nanobind;

// Appends str(obj) to `out` as UTF-8.
void append_text(std::string& out, nb::handle obj);

}  // namespace korvex::py
