#include "py/support/interp/cut_scope.h"

namespace korvex::py {

namespace {

constexpr const char* kScopeKey = "korvex.cut_scope";
constexpr const char* kCapsuleName = "korvex.cut_signal";

// The thread's state dictionary; null (no error set) where the interpreter has none.
PyObject* thread_dict() {
    return PyThreadState_GetDict();
}

}  // namespace

CutScope::CutScope(CutSignal signal) : signal_(signal) {
    PyObject* dict = thread_dict();
    if (!dict) return;
    if (PyObject* outer = PyDict_GetItemString(dict, kScopeKey)) outer_ = nb::borrow(outer);
    nb::object capsule = nb::steal(PyCapsule_New(&signal_, kCapsuleName, nullptr));
    if (!capsule.is_valid() || PyDict_SetItemString(dict, kScopeKey, capsule.ptr()) != 0)
        throw nb::python_error();
}

CutScope::~CutScope() {
    PyObject* dict = thread_dict();
    if (!dict) return;
    const int failed = outer_.is_valid() ? PyDict_SetItemString(dict, kScopeKey, outer_.ptr())
                                         : PyDict_DelItemString(dict, kScopeKey);
    if (failed != 0) PyErr_Clear();
}

CutSignal current_cut() {
    PyObject* dict = thread_dict();
    PyObject* capsule = dict ? PyDict_GetItemString(dict, kScopeKey) : nullptr;
    if (!capsule) return {};
    auto* signal = static_cast<const CutSignal*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (!signal) {
        PyErr_Clear();
        return {};
    }
    return *signal;
}

}  // namespace korvex::py
