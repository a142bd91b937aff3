// Native work that never runs under the process's exit handlers. The C library's exit runs the
// handlers that libraries registered (the crypto library's cleanup frees its locks, providers and
// random generators) while threads the interpreter left at its finalization, and threads still
// inside a native call, run on: a signature, a key load, a web transfer or a log write there
// would use what the cleanup freed. So each piece of such work runs inside a NativeWork scope, and
// the exit handler that arm_exit_gate() registers, which runs before the crypto library's own,
// shuts the gate: work under way ends first (waited for, at most kExitWait; a transfer is cut at
// its next poll), and a thread that comes to the gate after it shut waits there for good, as the
// interpreter's finalization parks a thread (park.h): it unwinds nothing and holds no interpreter
// lock there, and the process ends around it.
//
// One gate per module: each module holds its own copy of the core, and the work of one module
// (the signer's, the web client's, the logger's) runs in that module's code; every module that
// does such work arms its own gate.
#pragma once

#include <atomic>
#include <chrono>

#include "core/sync/locks.h"

namespace korvex::sync {

// The longest the exit waits for the work under way; work that has not ended by then is left to
// run (a native wait that never ends never holds the exit).
inline constexpr std::chrono::seconds kExitWait{5};

class ExitGate {
  public:
    ExitGate() = default;
    ExitGate(const ExitGate&) = delete;
    ExitGate& operator=(const ExitGate&) = delete;

    // Counts one piece of work under way; waits for good once the gate has shut.
    void enter() noexcept EXCLUDES(mu_);
    void leave() noexcept EXCLUDES(mu_);

    // True once the gate has shut: long work (a transfer) ends early.
    bool shut() const noexcept { return shut_flag_.load(std::memory_order_acquire); }

    // Shuts the gate and waits until no work is under way, at most `most`; false when work was
    // still under way then.
    bool shut_and_wait(std::chrono::milliseconds most) noexcept EXCLUDES(mu_);

  private:
    Mutex mu_;
    CondVar ended_;  // the last work under way of a shut gate ended
    int under_way_ GUARDED_BY(mu_) = 0;
    bool shut_ GUARDED_BY(mu_) = false;
    std::atomic<bool> shut_flag_{false};  // shut_, read without the lock
};

// This module's gate. Lives for the process.
ExitGate& exit_gate();

// Registers the exit handler that shuts exit_gate() and waits for its work (at most kExitWait).
// Exit handlers run in the reverse order of their registration, so a module calls it once the
// libraries its work uses have registered theirs (their initialisation): its handler then runs
// before theirs. Each call registers it again (a handler that runs again finds the gate shut and
// returns at once), so a module calls it once per such initialisation.
void arm_exit_gate() noexcept;

// One piece of native work, for its scope, in this module's gate. Scopes of one thread nest:
// the outermost counts.
class NativeWork {
  public:
    NativeWork() noexcept;
    ~NativeWork();
    NativeWork(const NativeWork&) = delete;
    NativeWork& operator=(const NativeWork&) = delete;
};

}  // namespace korvex::sync
