// Failures between native code and the interpreter: an exception a native function raises made
// the interpreter's error, and the interpreter's error made an exception. Needs the interpreter
// lock.
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace nb = nanobind;

using compat::exception_of;  // the exception a caught python_error carries

// Called in a catch block of a function the interpreter calls directly: sets the interpreter's
// error for the exception being handled. A caught Python error as it was, nanobind's own by
// their kind, a failed cast as TypeError, anything else as RuntimeError.
void set_error_from_exception() noexcept;

// A new reference that a call of the interpreter's C API gave, as an object; when it gave null,
// the error it set is raised.
inline nb::object checked(PyObject* made) {
    if (!made) throw nb::python_error();
    return nb::steal(made);
}

}  // namespace korvex::py
