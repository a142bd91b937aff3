#include "py/support/callback.h"

namespace korvex::py {

void report_unraisable(const CallFailure& failure, const char* where) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure.error.ptr())), failure.error.ptr());
    nb::object context = nb::str(where);
    PyErr_WriteUnraisable(context.ptr());
}

}  // namespace korvex::py
