#include "py/support/interp/python_lock_call.h"

#include "py/support/interp/call_refused.h"
#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace {

// The key of the mark in the thread's state dictionary, interned once: the forwarder of every
// method asks for it.
constinit MadeOnce<PyObject> mark_key{
    [] { return nb::steal(PyUnicode_InternFromString("korvex.python_lock_call")); }};

PyObject* thread_dict() {
    PyObject* dict = PyThreadState_GetDict();
    if (!dict) {
        PyErr_SetString(PyExc_RuntimeError, "no thread state");
        throw nb::python_error();
    }
    return dict;
}

}  // namespace

PythonLockCall::PythonLockCall() {
    PyObject* dict = thread_dict();
    PyObject* key = mark_key.get();
    if (PyObject* outer = PyDict_GetItem(dict, key)) outer_ = nb::borrow(outer);
    if (PyDict_SetItem(dict, key, Py_True) != 0) throw nb::python_error();
}

PythonLockCall::~PythonLockCall() {
    PyObject* dict = PyThreadState_GetDict();
    if (!dict) return;
    PyObject* key = mark_key.get();
    const int failed = outer_.is_valid() ? PyDict_SetItem(dict, key, outer_.ptr())
                                         : PyDict_DelItem(dict, key);
    if (failed != 0) PyErr_Clear();
}

bool inside_python_lock_call() noexcept {
    PyObject* dict = PyThreadState_GetDict();
    if (!dict) return false;
    PyObject* key = nullptr;
    try {
        key = mark_key.get();
    } catch (...) {
        PyErr_Clear();
        return false;
    }
    return PyDict_GetItem(dict, key) != nullptr;
}

void refuse_inside_python_lock_call(const char* what) {
    if (inside_python_lock_call()) refuse_nested(what);
}

}  // namespace korvex::py
