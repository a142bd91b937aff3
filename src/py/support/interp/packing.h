// Header fields refused as the interpreter's packing facility refuses them: struct.error with its
// text. (A body too long for the length field fails the core's builder, and raises the same way:
// failure_exception.h.)
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// Raises struct.error(text). REQUIRES: the interpreter lock is held.
[[noreturn]] void raise_struct_error(const char* text);

}  // namespace korvex::py
