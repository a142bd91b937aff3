/*
 * Looks a class up by name in a module namespace, keeping the borrowed answer per name until that
 * namespace changes; a missing name raises NameError.
 */
#include "py/support/fast/module_class.h"

#include "py/support/fast/kept_answer.h"
#include "py/support/interp/lazy_names.h"

namespace korvex::py {

nb::handle module_class(PyObject* module_dict, PyObject* name) {
    // Borrowed: the namespace holds it while it is unchanged.
    return kept_answer<PyObject*>(name, module_dict, [&] {
        PyObject* cls = PyDict_GetItemWithError(module_dict, name);
        if (!cls) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_NameError, name);
            throw nb::python_error();
        }
        if (is_stand_in(cls)) {
            const char* text = PyUnicode_AsUTF8(name);
            refuse_lazy_read(text ? text : "?");
        }
        return cls;
    });
}

}  // namespace korvex::py
