/*
 * Keeps a ConstructorShortcut on a class in a capsule. prepare_constructor records the class's
 * __init__ and tp_new as they are at that moment, and constructor_shortcut reads that record back.
 * blank makes an object through the recorded tp_new with no arguments, so __init__ is never run.
 */
#include "py/support/fast/constructor_shortcut.h"

#include "py/support/interp/class_capsule.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace {

constexpr const char* kCapsule = "_native_constructor";

}  // namespace

nb::object ConstructorShortcut::blank() const {
    static constinit MadeOnce<PyObject> no_arguments{[] { return nb::steal(PyTuple_New(0)); }};
    PyObject* made = make(type, no_arguments.get(), nullptr);
    if (!made) throw nb::python_error();
    return nb::steal(made);
}

const ConstructorShortcut* prepare_constructor(nb::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    PyObject* init = compat::type_lookup(type, interned("__init__"));
    Py_XINCREF(init);  // kept with the shortcut
    const auto* shortcut = new ConstructorShortcut{type, init, type->tp_new};  // never freed
    offer_capsule(cls, kCapsule, shortcut);
    return shortcut;
}

const ConstructorShortcut* constructor_shortcut(nb::handle cls) {
    // Anything that is not a type has no shortcut, so construct falls back to calling it.
    if (!PyType_Check(cls.ptr())) return nullptr;
    return static_cast<const ConstructorShortcut*>(
        own_capsule(reinterpret_cast<PyTypeObject*>(cls.ptr()), kCapsule));
}

}  // namespace korvex::py
