#include "py/support/interp/interpreter_lock.h"

#include "py/support/interp/park.h"

namespace korvex::py {

Locked::Locked() {
    // The state the interpreter keeps for this thread: null for a thread it never ran, and for
    // every thread once it has finalized, which leaves `finalizing` set for good.
    PyThreadState* own = PyGILState_GetThisThreadState();
    if (own == nullptr) {
        if (compat::finalizing()) park_for_good();
        // No thread of the package is one the interpreter never ran; another is given a state.
        ensured_ = PyGILState_Ensure();
        how_ = How::kEnsured;
    } else if (own == compat::lock_holder()) {
        how_ = How::kHeld;
    } else {
        PyEval_RestoreThread(own);
        how_ = How::kOwnState;
    }
}

Locked::~Locked() {
    if (how_ == How::kOwnState) {
        PyEval_SaveThread();
    } else if (how_ == How::kEnsured) {
        PyGILState_Release(ensured_);
    }
}

}  // namespace korvex::py
