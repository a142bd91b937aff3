// Header fields packed and read as the interpreter's packing facility packs and reads them:
// a value it would refuse raises struct.error with its text, a body it could not join to bytes
// the TypeError of that concatenation. (A body too long for the length field fails the core's
// builder, and raises the same way: failure_exception.h.)
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace korvex::py {

namespace nb = nanobind;

// Raises struct.error(text).
[[noreturn]] void raise_struct_error(const char* text);

// The readers of a frame's parts from the values a builder was given. A view is valid while
// `value` lives.
char packed_char(nb::handle value);               // format 'c': bytes or bytearray of length 1
std::string_view packed_bytes(nb::handle value);  // format 's': bytes or bytearray
std::string joined_body(nb::handle value);        // bytes + value: any bytes-like object

// The body length a frame header gives (its bytes 48 and 49), read from bytes or a bytearray
// of at least a header's length, or from any other sequence of byte values by indexing it:
// IndexError for a shorter one, TypeError for a str, as reading it by index would raise.
nb::object header_body_length(nb::handle buffer);

}  // namespace korvex::py
