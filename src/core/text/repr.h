// Number texts exactly as the interpreter's str() writes them: an integer as plain decimal
// digits, a double as repr(float) does (shortest round-trip digits, ".0" on whole values,
// exponent form below 1e-4 and from 1e16 on, "inf", "-inf", "nan").
#pragma once

#include <cstdint>
#include <string>

namespace korvex::text {

std::string int_repr(std::int64_t value);
std::string float_repr(double value);

}  // namespace korvex::text
