#include "py/support/interp/namespaces.h"

#include <memory>
#include <unordered_map>

#include "py/support/interp/imported.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/made_once.h"

namespace korvex::py {

nb::object lookup_global(nb::handle globals, const char* name) {
    PyObject* v = PyDict_GetItemString(globals.ptr(), name);
    if (v) {
        if (is_stand_in(v)) refuse_lazy_read(name);
        return nb::borrow(v);
    }
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins && (v = PyDict_GetItemString(builtins, name))) return nb::borrow(v);
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw nb::python_error();
}

nb::handle module_of(const char* name) {
    // Keyed by the text's address: the callers name modules by their tables' constants. An
    // import may hand the interpreter lock to another thread, which may ask for the same module:
    // a module is entered once imported, and the first one entered is kept.
    using Modules = std::unordered_map<const char*, PyObject*>;
    static constinit MadeOnce<Modules> modules{[] { return std::make_unique<Modules>(); }};
    if (auto found = modules->find(name); found != modules->end()) return found->second;
    nb::object module = korvex::py::imported(name);
    auto [at, added] = modules->try_emplace(name, module.ptr());
    if (added) module.release();
    return at->second;
}

}  // namespace korvex::py
