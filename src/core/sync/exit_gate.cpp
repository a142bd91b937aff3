#include "core/sync/exit_gate.h"

#include <cstdlib>

#include "core/sync/fork.h"
#include "core/sync/park.h"

namespace korvex::sync {

namespace {

// The exit's handlers and the threads it leaves running use it: it is never destroyed. A forked
// child, which has only the thread that forked (outside every scope), gets it open and empty: the
// parent's threads may have held its lock, or had work under way, at the fork.
ForkFresh<ExitGate> the_gate;

// How deep the calling thread is in scopes of this module's gate.
thread_local int work_depth = 0;

void shut_at_exit() {
    the_gate->shut_and_wait(kExitWait);
}

}  // namespace

void ExitGate::enter() noexcept {
    MutexLock lock(mu_);
    if (shut_) {
        lock.unlock();
        park_for_good();
    }
    ++under_way_;
}

void ExitGate::leave() noexcept {
    MutexLock lock(mu_);
    if (--under_way_ == 0 && shut_) ended_.notify_all();
}

bool ExitGate::shut_and_wait(std::chrono::milliseconds most) noexcept {
    MutexLock lock(mu_);
    shut_ = true;
    shut_flag_.store(true, std::memory_order_release);
    return ended_.wait_for(mu_, most, [this]() REQUIRES(mu_) { return under_way_ == 0; });
}

ExitGate& exit_gate() {
    return *the_gate;
}

void arm_exit_gate() noexcept {
    std::atexit(&shut_at_exit);
}

NativeWork::NativeWork() noexcept {
    if (work_depth++ == 0) the_gate->enter();
}

NativeWork::~NativeWork() {
    if (--work_depth == 0) the_gate->leave();
}

}  // namespace korvex::sync
