#include "core/life/steps.h"

#include <cstdio>
#include <cstdlib>

namespace korvex::life {

const char* name(Outcome outcome) {
    static constexpr const char* kNames[kOutcomes] = {
        "go", "wait", "nested", "busy", "logging out", "already in", "cut", "out of order"};
    return kNames[static_cast<int>(outcome)];
}

void out_of_order(const Taken& taken, std::initializer_list<Outcome> expected) {
    std::fprintf(stderr,
                 "korvex: %s: the step '%s' in the state '%s' came to '%s'; its caller "
                 "expects",
                 taken.machine, taken.step, taken.state, name(taken.outcome));
    const char* between = " ";
    for (Outcome o : expected) {
        std::fprintf(stderr, "%s'%s'", between, name(o));
        between = " or ";
    }
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

}  // namespace korvex::life
