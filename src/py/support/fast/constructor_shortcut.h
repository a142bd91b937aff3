// Objects of a class made past the interpreter's call: what cls(...) gives, made natively (a new
// object, then its fields set at once) when the call would run the very constructor the class
// was made with, and by calling cls as Python code would otherwise. A class is prepared once it
// is complete; the modules that build its objects read its shortcut when they load, and name
// the class to make at each use, as Python code looks the name up.
// Needs the interpreter lock; never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/fast/fast_paths.h"
#include "py/support/fast/interpreter_internals.h"
#include "py/support/fast/kept_answer.h"
#include "py/support/interp/interned.h"

namespace korvex::py {

namespace nb = nanobind;

// Kept for the life of the process, and read across modules (standard layout).
struct ConstructorShortcut {
    PyTypeObject* type;                  // the class it was prepared for
    PyObject* init;                      // that class's __init__ then
    newfunc make;                        // and its tp_new then
    mutable KeptAnswer<bool> as_made{};  // whether the class still has both

    // Whether cls(...) would run that constructor: `cls` is the class itself (not a subclass,
    // nor anything else a name was bound to since) with its __init__ and __new__ as they were.
    bool holds(nb::handle cls) const {
        if (cls.ptr() != reinterpret_cast<PyObject*>(type)) return false;
        return as_made.get(type, [this] {
            return type->tp_new == make && compat::type_lookup(type, interned("__init__")) == init;
        });
    }
    // A new object of the class, its __init__ not run.
    nb::object blank() const;
};

// Prepares the shortcut of the class `cls` as it is now and keeps it on the class, for the
// modules that build its objects. REQUIRES: the class is complete (its __init__ set and signed).
const ConstructorShortcut* prepare_constructor(nb::handle cls);

// The shortcut the class `cls` keeps, or null (not a class, or not prepared).
const ConstructorShortcut* constructor_shortcut(nb::handle cls);

// What cls(...) gives. When `shortcut` holds for `cls`: a new object of the class, on which
// fill(object) sets what the constructor would set; otherwise call(), which calls cls with the
// arguments Python code would pass. Raises what either raises.
template <class Fill, class Call>
nb::object construct(const ConstructorShortcut* shortcut, nb::handle cls, Fill&& fill,
                     Call&& call) {
    if (!kFastPaths || !shortcut || !shortcut->holds(cls)) return call();
    nb::object made = shortcut->blank();
    fill(nb::handle(made));
    return made;
}

}  // namespace korvex::py
