#include "core/sync/fork.h"

#include <pthread.h>
#include <unistd.h>

namespace korvex::sync {

namespace {

// 0 until first read; the child handler sets it before anything of the child runs.
constinit std::atomic<pid_t> kept_process{0};
// The values this copy of the library makes fresh in a child, linked while the module loads.
constinit ForkFreshNode* fresh_values = nullptr;

// Runs in the child, on its one thread, before fork() returns there.
void made_child() noexcept {
    kept_process.store(::getpid(), std::memory_order_relaxed);
    for (ForkFreshNode* node = fresh_values; node; node = node->next) node->remake(*node);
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

void remake_in_child(ForkFreshNode& node) noexcept {
    node.next = fresh_values;
    fresh_values = &node;
}

}  // namespace korvex::sync
