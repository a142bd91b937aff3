// A value that lives for the process: made where it is declared, never destroyed. For what a
// thread may still touch while the process exits (a mutex, a table, a logger): the exit's static
// destructors run while threads that the interpreter parked at its finalization, or threads
// still in a native wait, can run, and must not find it destroyed under them. As LevelDB's
// NoDestructor; the clang build of scripts/check-locks.sh refuses any other static with a
// destructor (-Wexit-time-destructors).
#pragma once

#include <concepts>
#include <new>
#include <type_traits>
#include <utility>

namespace korvex::sync {

template <class T>
class NoDestructor {
  public:
    template <class... Args>
    requires std::constructible_from<T, Args...>
    explicit NoDestructor(Args&&... args) { new (storage_) T(std::forward<Args>(args)...); }
    // Made in place from what `make` returns, not moved there.
    template <class Make>
    requires std::same_as<std::invoke_result_t<Make>, T>
    explicit NoDestructor(Make make) { new (storage_) T(make()); }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace korvex::sync

// A thread-local value is destroyed at its own thread's end, never under another thread:
// declared between these two, the exit check lets its destructor through.
// clang-format off
#if defined(__clang__)
#define KORVEX_THREAD_LOCALS_BEGIN \
    _Pragma("clang diagnostic push") \
    _Pragma("clang diagnostic ignored \"-Wexit-time-destructors\"")
#define KORVEX_THREAD_LOCALS_END _Pragma("clang diagnostic pop")
#else
#define KORVEX_THREAD_LOCALS_BEGIN
#define KORVEX_THREAD_LOCALS_END
#endif
// clang-format on
