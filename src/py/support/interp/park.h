// Where a thread goes that the finalizing interpreter ends or has no more room for: it waits for
// good, holding what it holds, and the process ends around it.
#pragma once

#include <unistd.h>

namespace korvex::py {

[[noreturn]] inline void park_for_good() {
    for (;;) pause();
}

}  // namespace korvex::py
