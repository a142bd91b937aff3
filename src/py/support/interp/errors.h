// The interpreter's errors inside the bindings: a Python failure travels as nb::python_error
// (raised here, or by a call of the interpreter's C API that failed), and a native exception
// becomes one in failure_exception.h. Needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace nb = nanobind;

using compat::exception_of;  // the exception a caught python_error carries

// Raises type(text) (nb::python_error).
[[noreturn]] void raise_error(PyObject* type, const char* text);

// What a signal's Python handler raises inside a korvex call is no ordinary exception, whatever
// its class: it reaches the caller. Handlers run on the main thread only, at korvex's own checks
// for signals (interrupt.h) or between two steps of Python code that korvex calls (the
// application's callbacks and conversions, the interpreter's modules).

// Notes the error now set, which a handler raised at one of korvex's checks, as that handler's.
// The note, shared by the package's modules, names the last such exception of an ordinary class.
// REQUIRES: the lock is held and an error is set.
void note_handlers_error();

// True for the exception that note_handlers_error() noted last, and, on the main thread, for one
// whose traceback passes through the code of a signal's Python handler now installed, of any
// form: the handler object is unwrapped to the functions it runs (a partial's, a method's, a
// callable object's __call__).
bool raised_by_handler(nb::handle exception);

// True for an ordinary exception (an Exception; `exception` is an exception object or class),
// false for KeyboardInterrupt, SystemExit and the other BaseExceptions, and for what a signal's
// handler raised inside a call (note_handlers_error()). What korvex clears, drops, converts or
// answers as a result is an ordinary exception only: the others reach the caller. The one place
// that says which exceptions are ordinary.
inline bool is_ordinary(nb::handle exception) {
    return PyErr_GivenExceptionMatches(exception.ptr(), PyExc_Exception) != 0 &&
           !raised_by_handler(exception);
}
bool is_ordinary(const nb::python_error& e);

// Clears the interpreter's error, if one is set, when it is an ordinary exception: a failure the
// caller answers otherwise. Any other is raised on (nb::python_error).
void clear_ordinary_error();

// A new reference that a call of the interpreter's C API gave, as an object; when it gave null,
// the error it set is raised.
inline nb::object checked(PyObject* made) {
    if (!made) throw nb::python_error();
    return nb::steal(made);
}

}  // namespace korvex::py
