#include "py/support/interp/python_lock_call.h"

#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace {

// The key of the mark in the thread's state dictionary; interned once for the forwarder of every
// method, which asks for it.
constexpr const char* kMarkKey = "korvex.python_lock_call";
constinit MadeOnce<PyObject> mark_key{
    [] { return nb::steal(PyUnicode_InternFromString(kMarkKey)); }};

}  // namespace

PythonLockCall::PythonLockCall() : scope_(kMarkKey, Py_True) {}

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

}  // namespace korvex::py
