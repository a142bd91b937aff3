// Quantity arithmetic of the report rules. Report quantities come off the wire as any 64-bit
// value; a sum or difference that does not fit is a failure (kOverflow) instead of a wrapped
// value, so a report the rules cannot apply fails before it changes anything. A rule computes
// on through an overflow (with a result of 0; the rules are pure) and returns checked(change):
// the change, or the first overflow met on the way.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/failure/result.h"

namespace korvex::trade {

// The most lots a request may carry, either way. A broker that holds a number of lots as a
// double gives back exactly every whole number up to 2**53 and no larger one (2**63 - 1 comes
// back as 2**63, beyond 64 bits), and sums of a few such numbers fit 64 bits: every report of
// an order within it can be read and applied.
inline constexpr std::int64_t kMaxRequestLots = std::int64_t{1} << 53;

class Quantities {
  public:
    std::int64_t plus(std::int64_t a, std::int64_t b) {
        std::int64_t r;
        return __builtin_add_overflow(a, b, &r) ? overflow(a, '+', b) : r;
    }
    std::int64_t minus(std::int64_t a, std::int64_t b) {
        std::int64_t r;
        return __builtin_sub_overflow(a, b, &r) ? overflow(a, '-', b) : r;
    }

    // `change`, or the first overflow.
    template <class Change>
    Result<Change> checked(Change change) && {
        if (!first_overflow_.ok()) return std::move(first_overflow_).failure();
        return change;
    }

  private:
    std::int64_t overflow(std::int64_t a, char op, std::int64_t b) {
        if (first_overflow_.ok())
            first_overflow_ =
                Failure{FailureKind::kOverflow, "quantity " + std::to_string(a) + ' ' + op + ' ' +
                                                    std::to_string(b) + " does not fit 64 bits"};
        return 0;
    }

    Result<void> first_overflow_;
};

}  // namespace korvex::trade
