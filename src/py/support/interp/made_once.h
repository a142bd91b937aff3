// A value made at its first use and kept for the life of the process, in an atomic instead of a
// guarded static (a function-local static with a dynamic initialiser, std::call_once). Making it
// may run interpreter code, and the interpreter may hand its lock to another thread meanwhile:
// under a guard, a thread that then asks for the value waits for the guard with the interpreter
// lock held, and the maker waits for that lock, for ever. Here two threads may both make it; the
// first one kept is everyone's and the other copy is dropped. A holder is constant-initialised
// (declare it `constinit`, at namespace scope or as a function-local static), so it has no guard
// of its own; scripts/check_statics.py refuses a build whose binding layer has one.
// Needs the interpreter lock; releases it only where the maker does.
#pragma once

#include <nanobind/nanobind.h>

#include <atomic>
#include <memory>
#include <type_traits>

namespace korvex::py {

namespace nb = nanobind;

// T = PyObject or PyTypeObject: made as a new reference (an nb::object, null when the
// interpreter's call that made it failed), one reference kept for ever. Any other T: made as a
// std::unique_ptr<T>, never freed once kept.
template <class T>
class MadeOnce {
    static constexpr bool kObject = std::is_same_v<T, PyObject> || std::is_same_v<T, PyTypeObject>;

  public:
    using Made = std::conditional_t<kObject, nb::object, std::unique_ptr<T>>;

    explicit constexpr MadeOnce(Made (*make)()) : make_(make) {}
    MadeOnce(const MadeOnce&) = delete;
    MadeOnce& operator=(const MadeOnce&) = delete;

    // The kept value, made now when none is kept yet. Raises what the maker raises, and then
    // keeps nothing.
    T* get() {
        if (T* kept = kept_.load(std::memory_order_acquire)) return kept;
        return keep(make_());
    }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

  private:
    static T* raw(const nb::object& made) { return reinterpret_cast<T*>(made.ptr()); }
    static T* raw(const std::unique_ptr<T>& made) { return made.get(); }
    static T* kept_for_ever(nb::object& made) { return reinterpret_cast<T*>(made.release().ptr()); }
    static T* kept_for_ever(std::unique_ptr<T>& made) { return made.release(); }

    T* keep(Made made) {
        if (!raw(made)) throw nb::python_error();
        T* first = nullptr;
        if (!kept_.compare_exchange_strong(first, raw(made), std::memory_order_acq_rel,
                                           std::memory_order_acquire))
            return first;  // another thread kept its copy meanwhile; `made` is dropped
        return kept_for_ever(made);
    }

    Made (*make_)();
    std::atomic<T*> kept_{nullptr};
};

}  // namespace korvex::py
