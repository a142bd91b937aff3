#include "py/support/interp/errors.h"

#include <csignal>
#include <vector>

#include "py/support/interp/imported.h"

namespace korvex::py {

namespace {

// The key of the noted exception in the interpreter's dictionary, which every module of the
// package reads (each has its own copy of this code).
constexpr const char* kHandlersError = "korvex.signal_handlers_error";

// The code of `handler`, a signal's Python handler, when it is a function or a method of one;
// null otherwise (borrowed).
PyObject* handler_code(PyObject* handler) {
    if (PyMethod_Check(handler)) handler = PyMethod_GET_FUNCTION(handler);
    return PyFunction_Check(handler) ? PyFunction_GET_CODE(handler) : nullptr;
}

// True when the traceback of `exception` passes through the code of a signal's Python handler
// now installed: the handler ran between two steps of Python code that korvex called on the main
// thread, and raised it. Asked on the main thread only, where handlers run, and only of an
// exception that went through Python code. REQUIRES: no error is set.
bool raised_through_handler(nb::handle exception) {
    if (!_PyOS_IsMainThread()) return false;
    nb::object frames = nb::steal(PyException_GetTraceback(exception.ptr()));
    if (!frames.is_valid() || frames.is_none()) return false;
    try {
        nb::object getsignal = korvex::py::imported("signal").attr("getsignal");
        std::vector<nb::object> codes;
        for (int signum = 1; signum < NSIG; ++signum) {
            PyObject* handler = PyObject_CallFunction(getsignal.ptr(), "i", signum);
            if (!handler) {
                PyErr_Clear();  // a number that is no signal
                continue;
            }
            nb::object held = nb::steal(handler);
            if (PyObject* code = handler_code(handler)) codes.push_back(nb::borrow(code));
        }
        if (codes.empty()) return false;
        for (nb::object tb = frames; !tb.is_none(); tb = tb.attr("tb_next")) {
            nb::object code = tb.attr("tb_frame").attr("f_code");
            for (const nb::object& c : codes)
                if (c.is(code)) return true;
        }
    } catch (nb::python_error&) {
        // Asked at the interpreter's end, or of a traceback that cannot be read: not a handler's.
    }
    return false;
}

}  // namespace

void raise_error(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw nb::python_error();
}

void note_handlers_error() {
    nb::object error = exception_of(nb::python_error());  // taken, and set again below
    // KeyboardInterrupt and SystemExit are no ordinary exceptions anyway: a storm of Ctrl-C keeps
    // nothing here.
    if (PyErr_GivenExceptionMatches(error.ptr(), PyExc_Exception)) {
        if (PyObject* shared = compat::interpreter_dict())
            if (PyDict_SetItemString(shared, kHandlersError, error.ptr()) != 0) PyErr_Clear();
    }
    compat::raise(error.release().ptr());
}

bool raised_by_handler(nb::handle exception) {
    if (!PyExceptionInstance_Check(exception.ptr())) return false;
    PyObject* shared = compat::interpreter_dict();
    if (shared && PyDict_GetItemString(shared, kHandlersError) == exception.ptr()) return true;
    return raised_through_handler(exception);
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
