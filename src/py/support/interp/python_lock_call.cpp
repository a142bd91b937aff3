#include "py/support/interp/python_lock_call.h"

#include "py/support/interp/errors.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// The key of the mark in the thread's state dictionary; interned once for the forwarder of every
// method, which asks for it. Its value is True inside a Python-lock call, the text below while a
// thread of the package starts.
constexpr const char* kMarkKey = "korvex.python_lock_call";
constexpr const char* kStarting = "starting";
constinit MadeOnce<PyObject> mark_key{
    [] { return nb::steal(PyUnicode_InternFromString(kMarkKey)); }};
constinit MadeOnce<PyObject> starting{
    [] { return nb::steal(PyUnicode_InternFromString(kStarting)); }};

// The thread's mark, borrowed; null when it has none (or it could not be read).
PyObject* mark() noexcept {
    PyObject* dict = PyThreadState_GetDict();
    if (!dict) return nullptr;
    PyObject* key = nullptr;
    try {
        key = mark_key.get();
    } catch (...) {
        PyErr_Clear();
        return nullptr;
    }
    return PyDict_GetItem(dict, key);
}

}  // namespace

PythonLockCall::PythonLockCall() : scope_(kMarkKey, Py_True) {}

ThreadStarting::ThreadStarting() {
    // A mark that cannot be made (no memory) leaves the thread unmarked: its start goes on, as
    // its starter waits for it. Both texts are interned strings, which the collector does not
    // track: made here, they run no finalizer.
    try {
        PyObject* key = mark_key.get();
        PyObject* value = starting.get();
        PyObject* dict = compat::thread_dict_uncollected();
        if (!dict || PyDict_SetItem(dict, key, value) != 0) throw nb::python_error();
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) throw;
    }
}

ThreadStarting::~ThreadStarting() {
    thread_began();
}

void thread_began() noexcept {
    PyObject* dict = PyThreadState_GetDict();
    PyObject* value = mark();
    if (!dict || !value || value == Py_True) return;
    if (PyDict_DelItem(dict, mark_key.get()) != 0) PyErr_Clear();
}

NestedIn nested_in() noexcept {
    PyObject* value = mark();
    if (!value) return NestedIn::kNothing;
    return value == Py_True ? NestedIn::kPythonLockCall : NestedIn::kThreadStart;
}

}  // namespace korvex::py
