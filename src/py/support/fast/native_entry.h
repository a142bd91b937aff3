// Native entry points that a class of one module offers to the modules that use its objects, so
// that a hot path (an order's numbering and framing, a frame's write, a log line) runs without a
// call through the interpreter. An entry is a capsule in the class's own namespace, named like
// the attribute that holds it, with a struct of plain C function pointers: no C++ exception
// crosses between modules, failures come back as the interpreter's error set.
// An entry stands for one method of the class, and is taken only where obj.<method> would give
// that very method (see NativeMethod): an application that puts its own in place, on the object,
// on the class or in a subclass, has its own called.
// Runs on the caller's thread with the interpreter lock held; an entry releases it only where the
// call it stands for would (a socket's write).
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/fast/fast_paths.h"
#include "py/support/fast/interpreter_internals.h"
#include "py/support/fast/kept_answer.h"
#include "py/support/interp/class_capsule.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/interned.h"

namespace korvex::py {

namespace nb = nanobind;

// What an entry's capsule holds: the entry and the method it stands for, as the class was made.
// Kept for the life of the process, and read across modules (standard layout).
struct NativeMethod {
    PyTypeObject* type;     // the class that offers it
    PyObject* name;         // the method's name, interned
    PyObject* method;       // the class's attribute of that name, as made
    getattrofunc getattro;  // the class's attribute lookup, as made
    const void* entry;
    mutable KeptAnswer<bool> as_made{};  // whether the class still has both

    // Whether obj.<name> gives the method as made: `obj` is exactly of the class, which still
    // looks attributes up its own way and gives that method, and nothing of that name is in the
    // object's own attribute dictionary (asked at each call: the objects are many, and their
    // attributes may be stored past a dictionary).
    bool stands_for(PyObject* obj) const {
        if (Py_TYPE(obj) != type) return false;
        const bool as_made_now = as_made.get(type, [this] {
            return type->tp_getattro == getattro && compat::type_lookup(type, name) == method;
        });
        return as_made_now && !compat::dict_holds(obj, name);
    }
};

// The entry `capsule` of `obj`'s class when it stands for what obj.<method> gives, or null: then
// call the method through the interpreter.
template <class Entry>
const Entry* native_entry(nb::handle obj, const char* capsule) {
    if constexpr (!kFastPaths) return nullptr;
    const auto* m = static_cast<const NativeMethod*>(own_capsule(Py_TYPE(obj.ptr()), capsule));
    return m && m->stands_for(obj.ptr()) ? static_cast<const Entry*>(m->entry) : nullptr;
}

// Offers `entry` (static storage) as the capsule `capsule` of the class `cls`, standing for its
// method `method`. REQUIRES: the class is complete (the method defined and signed).
template <class Entry>
void offer_native_entry(nb::handle cls, const char* capsule, const char* method,
                        const Entry& entry) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* name = interned(method);
    PyObject* made = compat::type_lookup(type, name);
    if (!made) raise_error(PyExc_AttributeError, method);
    Py_INCREF(made);  // kept with the entry
    offer_capsule(cls, capsule, new NativeMethod{type, name, made, type->tp_getattro, &entry});
}

}  // namespace korvex::py
