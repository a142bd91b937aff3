// Where a thread goes that may not go on while the process ends (the finalizing interpreter
// ends it, or the exit has begun under it): it waits for good, holding what it holds, and the
// process ends around it.
#pragma once

#include <unistd.h>

namespace korvex::sync {

[[noreturn]] inline void park_for_good() {
    for (;;) pause();
}

}  // namespace korvex::sync
