// What a forked child does with an object that the parent process made and used: refuses it at
// once, before it touches a lock or a descriptor of it (core/sync/fork.h), and never releases what
// it holds (a parent's thread may have waited on one of its condition variables, whose
// destruction would wait for that thread for good). A refusal names what was refused and what to
// make instead; the texts are one table (inherited.cpp). Runs on the caller's thread with the
// interpreter lock held, and never releases it.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "core/sync/fork.h"

namespace korvex::py {

// What the parent made, by what a child makes instead.
enum class Inherited {
    kLogin,    // a Korvex or one of its clients: a new Korvex, logged in
    kSession,  // a Linkwell: a new Linkwell
    kLogger,   // a BackgroundLogger: a new BackgroundLogger
};

// Raises RuntimeError: `what` (the kind's own name when empty) belongs to the process `owner`,
// the parent this process was forked from; what to make here instead.
[[noreturn]] void refuse_inherited(Inherited kind, std::string_view what, pid_t owner);

// Raises that error when `claim` is another process's.
inline void refuse_if_inherited(const sync::ProcessClaim& claim, Inherited kind,
                                std::string_view what = {}) {
    if (claim.inherited()) refuse_inherited(kind, what, claim.owner());
}

}  // namespace korvex::py
