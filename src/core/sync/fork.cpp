#include "core/sync/fork.h"

#include <pthread.h>
#include <unistd.h>

namespace korvex::sync {

namespace {

// 0 until first read; the child handler sets it before anything of the child runs.
constinit std::atomic<pid_t> kept_process{0};
// The process that loaded this copy of the library; a forked child keeps its parent's.
const pid_t loaded_process = ::getpid();
// The steps this copy of the library takes in a child, linked while the module loads.
constinit InChild* child_steps = nullptr;

// Runs in the child, on its one thread, before fork() returns there.
void made_child() noexcept {
    kept_process.store(::getpid(), std::memory_order_relaxed);
    for (InChild* step = child_steps; step; step = step->next) step->run(*step);
}

[[maybe_unused]] const bool handler_registered =
    ::pthread_atfork(nullptr, nullptr, &made_child) == 0;

}  // namespace

pid_t this_process() noexcept {
    pid_t pid = kept_process.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        kept_process.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

bool forked_since_load() noexcept {
    return this_process() != loaded_process;
}

void run_in_child(InChild& step) noexcept {
    step.next = child_steps;
    child_steps = &step;
}

}  // namespace korvex::sync
