// Text forms of records and values written into a log line without making interpreter texts on
// the way: a value record whose repr is its class's own is written field by field, lists item by
// item; texts of ASCII, integers and floats go into the line as values (whose repr the logger's
// writer thread makes, for a text::LogLine); None and the booleans are written at once, and every
// other value through its repr().
// Runs on the caller's thread with the interpreter lock held, and never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include "core/text/log_line.h"

namespace korvex::py {

namespace nb = nanobind;

// Appends str(obj) to `line`, as UTF-8: a text::LogLine (the values copied, their text form
// made on the logger's writer thread) or a text::LineText (made at once).
template <class Line>
void append_text(Line& line, nb::handle obj);
// Appends repr(value) to `line`, as UTF-8; lists of such values natively too.
template <class Line>
void append_repr(Line& line, nb::handle value);

}  // namespace korvex::py
