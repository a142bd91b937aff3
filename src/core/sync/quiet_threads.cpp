/*
 * Blocks every signal except the fault signals on the calling thread for the scope, so threads
 * started meanwhile inherit that mask.
 */
#include "core/sync/quiet_threads.h"

#include <pthread.h>

namespace korvex::sync {

namespace {

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

sigset_t asynchronous_signals() {
    sigset_t set;
    sigfillset(&set);
    for (int fault : kFaults) sigdelset(&set, fault);
    return set;
}

}  // namespace

QuietThreads::QuietThreads() {
    const sigset_t quiet = asynchronous_signals();
    // The destructor restores before_ only when this call succeeded.
    changed_ = pthread_sigmask(SIG_BLOCK, &quiet, &before_) == 0;
}

QuietThreads::~QuietThreads() {
    if (changed_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace korvex::sync
