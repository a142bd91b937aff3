// Attribute reads and writes by interned name, as getattr() and setattr() do them. Each raises
// the interpreter's exception on failure and needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace korvex::py {

namespace nb = nanobind;

nb::object get_attr(nb::handle obj, PyObject* name);
void set_attr(nb::handle obj, PyObject* name, nb::handle value);
void set_attr(nb::handle obj, PyObject* name, std::string_view value);
void set_attr(nb::handle obj, PyObject* name, std::int64_t value);
inline void copy_attr(nb::handle to, nb::handle from, PyObject* name) {
    set_attr(to, name, get_attr(from, name));
}
inline void copy_attrs(nb::handle to, nb::handle from, std::initializer_list<PyObject*> names) {
    for (PyObject* name : names) copy_attr(to, from, name);
}

// Sets field `name` (an interned text) of a record to `value`, as setattr() does; on a record
// whose class keeps the interpreter's own attribute setting, without going through its dispatch.
inline void set_record_field(PyObject* record, PyObject* name, PyObject* value) {
    const int r = Py_TYPE(record)->tp_setattro == PyObject_GenericSetAttr
                      ? PyObject_GenericSetAttr(record, name, value)
                      : PyObject_SetAttr(record, name, value);
    if (r != 0) throw nb::python_error();
}

}  // namespace korvex::py
