#include "py/support/interp/interpreter_lock.h"

#include <cxxabi.h>
#include <unistd.h>

#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// Where a thread the interpreter ended waits until the process exits. No lock is held: the
// interpreter let its lock go before it ended the thread.
[[noreturn]] void park() {
    for (;;) pause();
}

}  // namespace

// Each call that may end the thread sits in a frame of its own with nothing to destroy, so that
// the unwind stops here before any frame of the package.

[[gnu::noinline]] Unlocked::Unlocked() : state_(PyEval_SaveThread()) {}

[[gnu::noinline]] Unlocked::~Unlocked() {
    try {
        PyEval_RestoreThread(state_);
    } catch (abi::__forced_unwind&) {
        park();
    }
}

[[gnu::noinline]] Locked::Locked() {
    try {
        state_ = PyGILState_Ensure();
    } catch (abi::__forced_unwind&) {
        park();
    }
}

Locked::~Locked() {
    PyGILState_Release(state_);
}

[[gnu::noinline]] PyObject* vectorcall_parking(PyObject* fn, PyObject* const* args, size_t nargsf,
                                               PyObject* kwnames) {
    try {
        return compat::vectorcall(fn, args, nargsf, kwnames);
    } catch (abi::__forced_unwind&) {
        park();
    }
}

[[gnu::noinline]] PyObject* call_tuple_parking(PyObject* fn, PyObject* args) {
    try {
        return PyObject_Call(fn, args, nullptr);
    } catch (abi::__forced_unwind&) {
        park();
    }
}

}  // namespace korvex::py
