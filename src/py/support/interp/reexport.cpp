/*
 * Copies another module's public names into this one at load, following its `__all__` when
 * present, else skipping names that start with an underscore.
 */
#include "py/support/interp/reexport.h"

#include "py/support/interp/imported.h"
#include "py/support/interp/lazy_names.h"

namespace korvex::py {

namespace nb = nanobind;

void import_all(nb::module_ into, const char* from) {
    nb::module_ source = korvex::py::imported(from);
    nb::handle ns = PyModule_GetDict(source.ptr());
    // Names listed in `__all__` are copied even when they begin with an underscore.
    if (nb::hasattr(source, "__all__")) {
        for (nb::handle name : source.attr("__all__")) nb::setattr(into, name, source.attr(name));
        return;
    }
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(ns.ptr(), &pos, &key, &value)) {
        // Only the first character is checked, so both `_x` and `__x__` are skipped.
        if (!PyUnicode_Check(key) || PyUnicode_READ_CHAR(key, 0) == '_') continue;
        if (copy_lazy_name(into, key, value)) continue;  // stays lazy here too
        if (PyObject_SetAttr(into.ptr(), key, value) != 0) throw nb::python_error();
    }
}

}  // namespace korvex::py
