#include "py/support/interp/errors.h"

namespace korvex::py {

void raise_error(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw nb::python_error();
}

void clear_ordinary_error() {
    if (!PyErr_Occurred()) return;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
}

}  // namespace korvex::py
