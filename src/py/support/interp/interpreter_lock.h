// Releasing and taking the interpreter lock: every release in the package is an `Unlocked`
// scope, and every take from a thread without it a `Locked` one. A thread that takes it once the
// interpreter finalizes is ended by the interpreter there (before 3.14); that end never unwinds
// the package's frames: the thread parks in the first of them (unwind_personality.cpp), also
// when the take happens inside interpreter code that the package called.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>

#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace nb = nanobind;

// Releases the interpreter lock for its scope and takes it again at its end. REQUIRES: the lock is
// held.
class Unlocked {
  public:
    Unlocked() : state_(PyEval_SaveThread()) {}
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    ~Unlocked() { PyEval_RestoreThread(state_); }

  private:
    PyThreadState* state_;
};

// Takes the interpreter lock for its scope, on a thread of the package or one that released it,
// with the thread's own state, as the interpreter's threads take it again after a release.
// Never by PyGILState_Ensure on such a thread: once the interpreter has finalized, that finds no
// state for the thread and makes one for an interpreter that is gone, a crash. A take with the
// thread's own state ends the thread there (parked, as above), as it does while the interpreter
// finalizes.
class Locked {
  public:
    Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked();

  private:
    enum class How { kHeld, kOwnState, kEnsured };
    How how_;
    PyGILState_STATE ensured_{};
};

// fn(args...) of Python objects, by the vectorcall protocol; throws nb::python_error.
// REQUIRES: the lock is held.
template <class... Args>
nb::object call_object(nb::handle fn, const Args&... args) {
    std::array<PyObject*, sizeof...(Args) + 1> argv{nullptr, nb::handle(args).ptr()...};
    PyObject* result = compat::vectorcall(
        fn.ptr(), argv.data() + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace korvex::py
