#include "py/support/interp/inherited.h"

#include <nanobind/nanobind.h>

#include <string>

namespace korvex::py {

void refuse_inherited(std::string_view what, pid_t owner) {
    const std::string text =
        std::string(what) + " belongs to the parent process (pid " + std::to_string(owner) +
        ") that this process was forked from, and cannot be used here: make a new Korvex in "
        "this process and log in with it";
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    throw nanobind::python_error();
}

}  // namespace korvex::py
