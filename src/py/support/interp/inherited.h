// What a forked child does with an object that the parent process made and used: refuses it at
// once, before it touches a lock or a descriptor of it (core/sync/fork.h), and never releases what
// it holds (a parent's thread may have waited on one of its condition variables, whose
// destruction would wait for that thread for good). Runs on the caller's thread with the
// interpreter lock held, and never releases it.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "core/sync/fork.h"

namespace korvex::py {

// Raises RuntimeError: `what` belongs to the process `owner`, the parent this process was forked
// from; make a new Korvex here.
[[noreturn]] void refuse_inherited(std::string_view what, pid_t owner);

// Raises that error when `claim` is another process's.
inline void refuse_if_inherited(const sync::ProcessClaim& claim, std::string_view what) {
    if (claim.inherited()) refuse_inherited(what, claim.owner());
}

}  // namespace korvex::py
