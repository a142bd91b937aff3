// Native state kept on a client object: one shared object of type T per client, in a capsule
// under a private attribute of the instance's dictionary, made at first use and released with
// the client. A caller keeps its own reference, so the state outlives a client dropped meanwhile.
// A state made in another process (a parent that forked this one) is never destroyed here: a
// thread of the parent may have been waiting on its condition variables (inherited.h).
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "core/sync/fork.h"
#include "py/support/interp/interned.h"

namespace korvex::py {

namespace nb = nanobind;

// The client's T under `field` (a capsule named `name`). REQUIRES: the interpreter lock is held.
template <class T>
std::shared_ptr<T> native_state(nb::handle self, const char* field, const char* name) {
    using Held = std::shared_ptr<T>;
    nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!dict.is_valid()) throw nb::python_error();
    PyObject* key = interned(field);
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), key);
    if (!found && PyErr_Occurred()) throw nb::python_error();
    if (!found) {
        auto* made = new Held(new T(), [maker = sync::this_process()](T* state) {
            if (maker == sync::this_process()) delete state;
        });
        nb::object capsule = nb::steal(PyCapsule_New(made, name, [](PyObject* c) {
            delete static_cast<Held*>(PyCapsule_GetPointer(c, PyCapsule_GetName(c)));
        }));
        if (!capsule.is_valid()) {
            delete made;
            throw nb::python_error();
        }
        // Two threads may get here at once: the first capsule stored is the client's.
        found = PyDict_SetDefault(dict.ptr(), key, capsule.ptr());
        if (!found) throw nb::python_error();
    }
    auto* held = static_cast<Held*>(PyCapsule_GetPointer(found, name));
    if (!held) throw nb::python_error();
    return *held;
}

}  // namespace korvex::py
