#include "core/life/steps.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/sync/sanitizers.h"
#ifdef KORVEX_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace korvex::life {

const char* name(Outcome outcome) {
    static constexpr const char* kNames[kOutcomes] = {"go",   "wait",         "nested",
                                                      "busy", "logging out",  "already in",
                                                      "cut",  "out of order", "stale"};
    return kNames[static_cast<int>(outcome)];
}

void out_of_order(const Taken& taken, std::initializer_list<Outcome> expected) {
    std::string message = std::string("korvex: ") + taken.machine + ": the step '" + taken.step +
                          "' in the state '" + taken.state + "' came to '" + name(taken.outcome) +
                          "'; its caller expects";
    const char* between = " ";
    for (Outcome o : expected) {
        message = message + between + "'" + name(o) + "'";
        between = " or ";
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
#ifdef KORVEX_ADDRESS_SANITIZER
    // Also into the sanitizers' report, with the stack: a test run captures stderr, and what it
    // captured is lost with the process (scripts/check-sanitizers.sh prints every report).
    __sanitizer_report_error_summary(message.c_str());
    __sanitizer_print_stack_trace();
#endif
    std::abort();
}

}  // namespace korvex::life
