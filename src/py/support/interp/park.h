// Where a thread goes that the finalizing interpreter ends or has no more room for: it waits for
// good, holding what it holds, and the process ends around it (core/sync/park.h).
#pragma once

#include "core/sync/park.h"

namespace korvex::py {

using sync::park_for_good;

}  // namespace korvex::py
