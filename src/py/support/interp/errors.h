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

// True for an ordinary exception (an Exception; `exception` is an exception object or class),
// false for KeyboardInterrupt, SystemExit and the other BaseExceptions. What korvex clears, drops,
// converts or answers as a result is an ordinary exception only: the others reach the caller.
// The one place that says which exceptions are ordinary.
inline bool is_ordinary(nb::handle exception) {
    return PyErr_GivenExceptionMatches(exception.ptr(), PyExc_Exception) != 0;
}
inline bool is_ordinary(const nb::python_error& e) {
    return is_ordinary(e.type());
}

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
