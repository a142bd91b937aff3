/*
 * Attribute helpers that turn the C API's failure return into a thrown nb::python_error; the text
 * and integer set_attr overloads make a new Python object and hand it to the handle form.
 */
#include "py/support/interp/attrs.h"

#include "py/support/interp/new_text.h"

namespace korvex::py {

nb::object get_attr(nb::handle obj, PyObject* name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

void assign(nb::handle obj, const char* name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), interned(name), value.ptr()) != 0) throw nb::python_error();
}

void set_attr(nb::handle obj, PyObject* name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) != 0) throw nb::python_error();
}
void set_attr(nb::handle obj, PyObject* name, std::string_view value) {
    set_attr(obj, name, nb::steal(new_text(value)));
}
void set_attr(nb::handle obj, PyObject* name, std::int64_t value) {
    set_attr(obj, name, nb::int_(value));
}

}  // namespace korvex::py
