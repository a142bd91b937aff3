#include "py/support/interp/errors.h"

namespace korvex::py {

namespace {

// The key of the noted exception in the interpreter's dictionary, which every module of the
// package reads (each has its own copy of this code).
constexpr const char* kHandlersError = "korvex.signal_handlers_error";

}  // namespace

void raise_error(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw nb::python_error();
}

void note_handlers_error() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    // KeyboardInterrupt and SystemExit are no ordinary exceptions anyway: a storm of Ctrl-C keeps
    // nothing here.
    if (PyErr_GivenExceptionMatches(value, PyExc_Exception)) {
        if (PyObject* shared = compat::interpreter_dict())
            if (PyDict_SetItemString(shared, kHandlersError, value) != 0) PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

bool raised_by_handler(nb::handle exception) {
    if (!PyExceptionInstance_Check(exception.ptr())) return false;
    PyObject* shared = compat::interpreter_dict();
    return shared && PyDict_GetItemString(shared, kHandlersError) == exception.ptr();
}

bool is_ordinary(const nb::python_error& e) {
    if (!PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception)) return false;
    return !raised_by_handler(exception_of(e));
}

void clear_ordinary_error() {
    if (!PyErr_Occurred()) return;
    nb::python_error error;  // takes it
    if (!is_ordinary(error)) throw error;
}

}  // namespace korvex::py
