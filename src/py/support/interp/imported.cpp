#include "py/support/interp/imported.h"

#include "py/support/interp/made_once.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

constexpr const char* kKeptModulesKey = "korvex.kept_modules";

// The table of kept modules, shared through the interpreter's dictionary: each module of the
// package has its own copy of this code, and the first one to ask makes it.
constinit MadeOnce<PyObject> kept_modules{[] {
    PyObject* shared = compat::interpreter_dict();
    if (!shared) throw nb::python_error();
    PyObject* table = PyDict_GetItemString(shared, kKeptModulesKey);
    if (table) return nb::borrow(table);
    nb::object made = nb::steal(PyDict_New());
    if (!made.is_valid() || PyDict_SetItemString(shared, kKeptModulesKey, made.ptr()) != 0)
        throw nb::python_error();
    return made;
}};

}  // namespace

nb::module_ imported(const char* name) {
    PyObject* table = kept_modules.get();
    if (compat::finalizing()) {
        if (PyObject* kept = PyDict_GetItemString(table, name))
            return nb::borrow<nb::module_>(kept);
        return nb::module_::import_(name);
    }
    nb::module_ module = nb::module_::import_(name);
    if (PyDict_GetItemString(table, name) != module.ptr() &&
        PyDict_SetItemString(table, name, module.ptr()) != 0)
        throw nb::python_error();
    return module;
}

}  // namespace korvex::py
