// Texts exactly as the interpreter writes them. Numbers as str() does: an integer as plain
// decimal digits, a double as repr(float) does (shortest round-trip digits, ".0" on whole values,
// exponent form below 1e-4 and from 1e16 on, "inf", "-inf", "nan"). Bytes as repr(bytes) does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::text {

std::string int_repr(std::int64_t value);
std::string float_repr(double value);
// b'...' (b"..." when the bytes hold a single quote and no double quote): printable ASCII as it
// is, \t \n \r, the quote and the backslash escaped, every other byte as \xhh.
std::string bytes_repr(std::string_view bytes);

// The same, appended to `out`.
void append_int_repr(std::string& out, std::int64_t value);
void append_float_repr(std::string& out, double value);
void append_bytes_repr(std::string& out, std::string_view bytes);
// repr() of a text made of ASCII characters only: as bytes_repr without the leading b.
void append_ascii_repr(std::string& out, std::string_view text);

}  // namespace korvex::text
