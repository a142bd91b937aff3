// The process a value belongs to, for a process that fork(2) copied korvex into. A child starts
// with one thread, the one that forked, and a copy of everything else as it was at that instant:
// a mutex another thread held stays held for good, a table may be half changed, and the parent's
// sockets, files and threads are the parent's. So what lives for the process is made fresh in the
// child (ForkFresh, which the child's fork handler makes again in place), and what holds the
// parent's connections, threads or files is claimed by the process that made or used it
// (ProcessClaim), so that a copy of it in a child refuses before it touches a lock or a
// descriptor. Each module's copy of this library registers its own fork handler at load.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <concepts>
#include <new>

namespace korvex::sync {

// The id of the calling process: a value kept at load and renewed in a forked child, one relaxed
// load. Safe from any thread and in a signal handler.
pid_t this_process() noexcept;

// Whether the calling process is a child forked since this copy of the library was loaded: one
// relaxed load and a compare.
bool forked_since_load() noexcept;

// A step that every forked child takes at once, on its one thread, before fork() returns there
// (a ForkFresh value made again, a handler put back): async-signal-safe, it takes no lock. The
// list of them is kept per copy of this library.
struct InChild {
    void (*run)(InChild&);
    InChild* next;
};
// Puts `step` on the list that the child's fork handler walks. REQUIRES: called while the module
// loads (the list is not locked), and `step` lives for the process.
void run_in_child(InChild& step) noexcept;

// A value that lives for the process (as NoDestructor) and that a forked child gets anew: the
// child's fork handler makes a new T() in its place, leaving the parent's copy unreleased (what
// it holds may be half changed, or held by a thread the child does not have). Declared at
// namespace scope. T() runs in the fork handler: it may take no lock and start nothing (a mutex,
// an empty table, a counter). Every reader holds its reference only within one call.
template <class T>
requires std::default_initializable<T>
class ForkFresh {
  public:
    ForkFresh() {
        new (storage_) T();
        run_in_child(step_);
    }
    ForkFresh(const ForkFresh&) = delete;
    ForkFresh& operator=(const ForkFresh&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

  private:
    static void remake(InChild& step) {
        // The step is the first member: the holder starts where it does.
        new (reinterpret_cast<ForkFresh*>(&step)->storage_) T();
    }

    InChild step_{&remake, nullptr};
    alignas(T) unsigned char storage_[sizeof(T)];
};

// The process that made or used something that holds its connections, threads or files; none
// until claimed. A copy of it in a forked child is `inherited`: the child must not touch it.
class ProcessClaim {
  public:
    // Claims it for the calling process. Made before the claimed value is first changed, so that
    // a fork in between leaves the copy claimed.
    void claim() noexcept { owner_.store(this_process(), std::memory_order_seq_cst); }
    // Claimed by another process: a parent that forked the caller's.
    bool inherited() const noexcept {
        const pid_t owner = owner_.load(std::memory_order_relaxed);
        return owner != 0 && owner != this_process();
    }
    // The claiming process, 0 when none claimed it.
    pid_t owner() const noexcept { return owner_.load(std::memory_order_relaxed); }

  private:
    std::atomic<pid_t> owner_{0};
};

// The deleter of a shared value with a claim (`process()`): deletes it in its own process, and
// leaves it unreleased in a forked child, where a parent's thread may have been waiting on one of
// its condition variables (whose destruction would wait for that thread for good) or holding one
// of its mutexes.
struct DeleteInOwnProcess {
    template <class T>
    void operator()(T* value) const noexcept {
        if (!value->process().inherited()) delete value;
    }
};

}  // namespace korvex::sync
