// Capsules in a class's own namespace: how the module that makes a class offers the modules that
// use it a pointer to what it made for the class (an entry of plain C function pointers, a
// constructor's shortcut), named like the attribute that holds it. A subclass does not inherit
// one: it is looked up in the class's own namespace only.
// Needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/interp/interned.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace nb = nanobind;

// The pointer of the capsule `name` of the class `type` itself, or null.
inline const void* own_capsule(PyTypeObject* type, const char* name) {
    PyObject* held = compat::own_attr(type, interned(name));
    if (!held || !PyCapsule_IsValid(held, name)) return nullptr;
    return PyCapsule_GetPointer(held, name);
}

// Keeps `pointer` (never freed) on the class `cls` as its capsule `name`.
inline void offer_capsule(nb::handle cls, const char* name, const void* pointer) {
    nb::object held = nb::steal(PyCapsule_New(const_cast<void*>(pointer), name, nullptr));
    if (!held.is_valid()) throw nb::python_error();
    nb::setattr(cls, name, held);
}

}  // namespace korvex::py
