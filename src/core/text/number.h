// Reading numbers out of received text fields. Fields arrive space padded; a blank field
// reads as zero. A field that is not a number makes the reader return nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex::text {

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view s);

// Decimal or exponent notation as the interpreter's float() reads it ("1.5", "-2", "1e3",
// "inf", "nan"); blank reads as 0.0.
std::optional<double> parse_float(std::string_view s);

// A number as a request field carries it: decimal or exponent notation, finite, nothing
// around it ("17000", "-0.5", "1e3"; not "", " 1", "nan", "inf", "1_000").
bool is_number_text(std::string_view s);

// An integer field: blank reads as 0; "0012" reads as 12; a decimal ("12.0", "3.7") reads as
// its integer part (toward zero). Values beyond 64 bits return nothing.
std::optional<std::int64_t> parse_number(std::string_view s);

}  // namespace korvex::text
