// Frames built in the core fail as the interpreter's packing facility would: a body past the
// length field's range raises struct.error with the packing text, so callers see one error
// whichever side built the frame.
#pragma once

#include <nanobind/nanobind.h>

#include <stdexcept>

namespace korvex::py {

namespace nb = nanobind;

// Raises struct.error(text). REQUIRES: the interpreter lock is held.
[[noreturn]] void raise_struct_error(const char* text);

// Runs a core frame builder; a body too long for the length field raises struct.error.
template <class Build>
auto packed(Build&& build) {
    try {
        return build();
    } catch (const std::length_error&) {
        raise_struct_error("'H' format requires 0 <= number <= 65535");
    }
}

}  // namespace korvex::py
