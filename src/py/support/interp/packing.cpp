#include "py/support/interp/packing.h"

namespace korvex::py {

void raise_struct_error(const char* text) {
    nb::object error = nb::module_::import_("struct").attr("error");
    PyErr_SetString(error.ptr(), text);
    throw nb::python_error();
}

}  // namespace korvex::py
