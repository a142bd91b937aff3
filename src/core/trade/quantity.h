// Quantity arithmetic of the report rules. Report quantities come off the wire as any 64-bit
// value; a sum or difference that does not fit throws std::overflow_error instead of wrapping,
// so a report the rules cannot apply fails before it changes anything.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvex::trade {

[[noreturn]] inline void quantity_overflow(std::int64_t a, char op, std::int64_t b) {
    throw std::overflow_error("quantity " + std::to_string(a) + ' ' + op + ' ' + std::to_string(b) +
                              " does not fit 64 bits");
}

inline std::int64_t plus(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) quantity_overflow(a, '+', b);
    return r;
}

inline std::int64_t minus(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) quantity_overflow(a, '-', b);
    return r;
}

}  // namespace korvex::trade
