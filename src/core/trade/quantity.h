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
