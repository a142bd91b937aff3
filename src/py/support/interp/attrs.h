// Attribute reads, writes and method calls by name (interned), as getattr(), setattr() and a call
// of obj.<name>(...) do them. Each raises the interpreter's exception on failure and needs the
// interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "py/support/interp/interned.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace nb = nanobind;

inline nb::object attr(nb::handle obj, const char* name) {  // obj.<name>, read now
    return nb::getattr(obj, nb::handle(interned(name)));
}
void assign(nb::handle obj, const char* name, nb::handle value);  // obj.<name> = value

// obj.<name>(args...), without a bound method made on the way where the interpreter allows.
template <class... Args>
nb::object call_method(nb::handle obj, const char* name, const Args&... args) {
    PyObject* argv[] = {obj.ptr(), nb::handle(args).ptr()...};
    PyObject* r = compat::call_method(interned(name), argv, sizeof...(Args) + 1);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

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

}  // namespace korvex::py
