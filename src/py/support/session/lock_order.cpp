/*
 * In checked builds, each thread tracks the highest lock rank it holds and aborts when it takes a
 * lock of equal or lower rank; each hold puts back the previous rank when it is destroyed.
 */
#include "py/support/session/lock_order.h"

#ifdef KORVEX_LOCK_CHECKS
#include <cstdio>
#include <cstdlib>

namespace korvex::py {

namespace {
// The highest rank this thread holds (0: none).
thread_local int held = 0;
}  // namespace

RankedHold::RankedHold(LockRank rank) : previous_(held) {
    const int wanted = static_cast<int>(rank);
    // An equal rank also aborts, since it means retaking a held rank.
    if (wanted <= held) {
        std::fprintf(stderr,
                     "korvex: lock order broken: taking a lock of rank %d while holding rank %d "
                     "(the log-in gate comes before the write lock; neither is re-entrant)\n",
                     wanted, held);
        std::abort();
    }
    held = wanted;
}

RankedHold::~RankedHold() {
    held = previous_;
}

}  // namespace korvex::py
#endif
