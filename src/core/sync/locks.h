// Locks that carry their contract. Under clang the macros are its thread-safety attributes and
// -Wthread-safety checks them (scripts/check-locks.sh builds with it and -Werror): a member
// GUARDED_BY a mutex is used only while it is held, a function that REQUIRES one is called only
// while it is held, one that EXCLUDES it (takes it itself) never while it is. Elsewhere the
// macros expand to nothing. The standard library's mutexes carry no attributes, so locks are
// taken through the types below, which are the standard ones under another name. The analysis
// skips constructors and destructors: what they do under a lock goes in a function they call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "core/sync/sanitizers.h"

#if defined(__clang__)
#define KORVEX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KORVEX_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock, and one whose objects hold a lock for their scope.
#define CAPABILITY(x) KORVEX_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KORVEX_THREAD_ATTRIBUTE(scoped_lockable)
// A member used only while the lock is held.
#define GUARDED_BY(x) KORVEX_THREAD_ATTRIBUTE(guarded_by(x))
// A function called only while the locks are held, or only while they are not.
#define REQUIRES(...) KORVEX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KORVEX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that takes the locks (on `true`: when it returns that), or lets go of them.
#define ACQUIRE(...) KORVEX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KORVEX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) KORVEX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The lock primitives' own bodies, which the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS KORVEX_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#if defined(KORVEX_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace korvex::sync {

// The standard library takes a timed mutex with the clock it chooses (pthread_mutex_clocklock),
// which ThreadSanitizer's runtime does not see: it is told of the try here, or it would read the
// unlock as that of a mutex never taken.
inline void thread_sanitizer_lock_begins([[maybe_unused]] void* native) {
#if defined(KORVEX_THREAD_SANITIZER)
    __tsan_mutex_pre_lock(native, __tsan_mutex_try_lock);
#endif
}
inline void thread_sanitizer_lock_ended([[maybe_unused]] void* native,
                                        [[maybe_unused]] bool taken) {
#if defined(KORVEX_THREAD_SANITIZER)
    __tsan_mutex_post_lock(native, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
#endif
}

template <class M>
class BasicCondVar;

// std::mutex (Mutex) or std::timed_mutex (TimedMutex, whose waiters may give up after a while:
// waits in slices that Ctrl-C ends).
template <class Native>
class CAPABILITY("mutex") BasicMutex {
  public:
    BasicMutex() = default;
    BasicMutex(const BasicMutex&) = delete;
    BasicMutex& operator=(const BasicMutex&) = delete;

    void lock() ACQUIRE() { mu_.lock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
    template <class Rep, class Period>  // TimedMutex only
    bool try_lock_for(const std::chrono::duration<Rep, Period>& most) TRY_ACQUIRE(true) {
        thread_sanitizer_lock_begins(mu_.native_handle());
        const bool taken = mu_.try_lock_for(most);
        thread_sanitizer_lock_ended(mu_.native_handle(), taken);
        return taken;
    }
    void unlock() RELEASE() { mu_.unlock(); }

  private:
    friend class BasicCondVar<BasicMutex>;
    Native mu_;
};

using Mutex = BasicMutex<std::mutex>;
using TimedMutex = BasicMutex<std::timed_mutex>;

// Holds `mu` from construction to destruction; unlock() and lock() let go of it and take it
// again in between. With std::adopt_lock it holds a mutex the caller has taken.
template <class M>
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    MutexLock(M& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() RELEASE() {
        if (held_) mu_.unlock();
    }

    void unlock() RELEASE() {
        mu_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mu_.lock();
        held_ = true;
    }

  private:
    M& mu_;
    bool held_ = true;
};

// A condition variable over a mutex of type M (std::condition_variable's for Mutex, the general
// one for others). Every wait is made holding the mutex, lets go of it while it sleeps and holds
// it again when it returns; a predicate runs with the mutex held, so a lambda that reads what
// the mutex guards says so: [&]() REQUIRES(mu_) { ... }.
template <class M>
class BasicCondVar {
  public:
    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    void wait(M& mu) REQUIRES(mu) {
        Adopted held(mu);
        cv_.wait(held.lock);
    }
    template <class Predicate>
    void wait(M& mu, Predicate done) REQUIRES(mu) {
        Adopted held(mu);
        cv_.wait(held.lock, done);
    }
    // Whether `done` held when the wait ended (false: the time ran out first).
    template <class Clock, class Duration, class Predicate>
    bool wait_until(M& mu, const std::chrono::time_point<Clock, Duration>& until, Predicate done)
        REQUIRES(mu) {
        Adopted held(mu);
        return cv_.wait_until(held.lock, until, done);
    }
    template <class Rep, class Period, class Predicate>
    bool wait_for(M& mu, const std::chrono::duration<Rep, Period>& most, Predicate done)
        REQUIRES(mu) {
        Adopted held(mu);
        return cv_.wait_for(held.lock, most, done);
    }

  private:
    // The caller's hold on the mutex, lent to the standard wait and left to the caller after it
    // (also when a predicate throws).
    struct Adopted {
        explicit Adopted(M& mu) : lock(mu.mu_, std::adopt_lock) {}
        Adopted(const Adopted&) = delete;
        Adopted& operator=(const Adopted&) = delete;
        ~Adopted() { lock.release(); }
        std::unique_lock<decltype(M::mu_)> lock;
    };

    std::conditional_t<std::is_same_v<M, Mutex>, std::condition_variable,
                       std::condition_variable_any>
        cv_;
};

using CondVar = BasicCondVar<Mutex>;
using TimedCondVar = BasicCondVar<TimedMutex>;

// A mutex that is only ever tried: a thread that finds it held waits until it is unlocked
// (wait_unlocked) and then tries again, so that it takes the mutex only when it can also take
// what it needs beside it. The client's write lock is one: taken with the interpreter lock held,
// waited for without it (order_writer.cpp).
class CAPABILITY("mutex") TryOnlyMutex {
  public:
    TryOnlyMutex() = default;
    TryOnlyMutex(const TryOnlyMutex&) = delete;
    TryOnlyMutex& operator=(const TryOnlyMutex&) = delete;

    bool try_lock() TRY_ACQUIRE(true) {
        MutexLock<Mutex> guard(mu_);
        if (held_) return false;
        held_ = true;
        return true;
    }
    void unlock() RELEASE() {
        MutexLock<Mutex> guard(mu_);
        held_ = false;
        if (waiting_) unlocked_.notify_all();
    }
    // True once it is not held, within `most`; it is not taken.
    template <class Rep, class Period>
    bool wait_unlocked(const std::chrono::duration<Rep, Period>& most) EXCLUDES(mu_) {
        MutexLock<Mutex> guard(mu_);
        ++waiting_;
        const bool free = unlocked_.wait_for(mu_, most, [this]() REQUIRES(mu_) { return !held_; });
        --waiting_;
        return free;
    }

  private:
    Mutex mu_;
    BasicCondVar<Mutex> unlocked_;
    bool held_ GUARDED_BY(mu_) = false;
    int waiting_ GUARDED_BY(mu_) = 0;  // threads in wait_unlocked
};

}  // namespace korvex::sync
