// Taking the interpreter lock, and calling Python code, on threads the interpreter may end. Once
// it finalizes (the application was stopped without a logout), an interpreter before 3.14 ends
// any other thread that takes its lock with pthread_exit, which unwinds the thread's stack: through
// the package's frames that would run destructors of Python objects without the lock, end in a
// noexcept frame (an abort) or in a catch-all (an abort too). Here such a thread parks instead,
// for good, in the innermost frame of the package, as the interpreter from 3.14 makes it: nothing
// of the package is unwound, and the process ends as the interrupt or exit ends it.
// Every release of the lock in the package is an `Unlocked` scope and every take from a thread
// without it a `Locked` one; Python code that may wait (application callbacks, Thread.start and
// join, a reply queue's get) is called through call_parking.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>

namespace korvex::py {

namespace nb = nanobind;

// Releases the interpreter lock for its scope and takes it again at its end. REQUIRES: the lock is
// held.
class Unlocked {
  public:
    Unlocked();
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    ~Unlocked();

  private:
    PyThreadState* state_;
};

// Takes the interpreter lock for its scope, on a thread of the package or one that released it.
class Locked {
  public:
    Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked();

  private:
    PyGILState_STATE state_;
};

// fn(*args) by the vectorcall protocol: a new reference, or null with the interpreter's exception
// set. A thread the interpreter ends inside the call parks there. REQUIRES: the lock is held.
PyObject* vectorcall_parking(PyObject* fn, PyObject* const* args, size_t nargsf, PyObject* kwnames);

// fn(*args) for a tuple `args`; as vectorcall_parking. REQUIRES: the lock is held.
PyObject* call_tuple_parking(PyObject* fn, PyObject* args);

// fn(args...) of Python objects, through vectorcall_parking; throws nb::python_error.
template <class... Args>
nb::object call_parking(nb::handle fn, const Args&... args) {
    std::array<PyObject*, sizeof...(Args) + 1> argv{nullptr, nb::handle(args).ptr()...};
    PyObject* result = vectorcall_parking(
        fn.ptr(), argv.data() + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

}  // namespace korvex::py
