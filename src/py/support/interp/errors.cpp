#include "py/support/interp/errors.h"

namespace korvex::py {

void raise_error(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw nb::python_error();
}

void clear_ordinary_error() {
    PyObject* pending = PyErr_Occurred();
    if (!pending) return;
    if (!is_ordinary(pending)) throw nb::python_error();
    PyErr_Clear();
}

}  // namespace korvex::py
