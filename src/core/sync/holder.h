// Locks and turns that know which thread holds them. Code of the application can run on a thread
// while the thread holds one (a signal handler, a finalizer the collector runs, a property of the
// application's object), and call the library again there: a take by the holder itself would wait
// for itself for good, so it is asked first (held_here) and answered at once.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "core/sync/locks.h"

namespace korvex::sync {

// The thread that holds a lock or turn, if any. Only the holder stores its own id and clears it,
// so a relaxed read that finds the reading thread's id is exact: that thread holds it.
class HolderMark {
  public:
    void taken() noexcept { id_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void left() noexcept { id_.store(std::thread::id(), std::memory_order_relaxed); }
    bool held_here() const noexcept {
        return id_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

  private:
    std::atomic<std::thread::id> id_{};
};

// A TimedMutex that knows its holder (a query kind's turn, a client's log-in gate).
class CAPABILITY("mutex") HeldTimedMutex {
  public:
    HeldTimedMutex() = default;
    HeldTimedMutex(const HeldTimedMutex&) = delete;
    HeldTimedMutex& operator=(const HeldTimedMutex&) = delete;

    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
        mu_.lock();
        holder_.taken();
    }
    bool try_lock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
        if (!mu_.try_lock()) return false;
        holder_.taken();
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& most)
        TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
        if (!mu_.try_lock_for(most)) return false;
        holder_.taken();
        return true;
    }
    void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
        holder_.left();
        mu_.unlock();
    }
    // True when the calling thread holds it.
    bool held_here() const noexcept { return holder_.held_here(); }

  private:
    TimedMutex mu_;
    HolderMark holder_;
};

}  // namespace korvex::sync
