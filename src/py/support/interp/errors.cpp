#include "py/support/interp/errors.h"

namespace korvex::py {

void raise_error(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw nb::python_error();
}

}  // namespace korvex::py
