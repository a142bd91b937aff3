/*
 * Returns one object per interpreter under `key` in the interpreter's dictionary, so modules
 * linking separate copies of this code share it.
 */
#include "py/support/interp/module_shared.h"

#include "py/support/interp/pycompat.h"

namespace korvex::py {

nb::object module_shared(const char* key, nb::object (*make)()) {
    PyObject* shared = compat::interpreter_dict();
    if (!shared) throw nb::python_error();
    // The first stored value wins; `make` runs only when the key is absent.
    if (PyObject* kept = PyDict_GetItemString(shared, key)) return nb::borrow(kept);
    nb::object made = make();
    if (!made.is_valid() || PyDict_SetItemString(shared, key, made.ptr()) != 0)
        throw nb::python_error();
    return made;
}

}  // namespace korvex::py
