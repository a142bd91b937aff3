#include "py/support/interp/imported.h"

#include <string>

#include "py/support/interp/args.h"
#include "py/support/interp/call_refused.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/module_shared.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

constexpr const char* kKeptModulesKey = "korvex.kept_modules";

// The table of kept modules, one for every module of the package.
constinit MadeOnce<PyObject> kept_modules{
    [] { return module_shared(kKeptModulesKey, [] { return nb::steal(PyDict_New()); }); }};

// The import of a module at the interpreter's end, which the interpreter refuses once it has
// emptied sys.modules: its ImportError becomes the refusal of the running call.
nb::module_ imported_at_exit(const char* name) {
    try {
        return nb::module_::import_(name);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        refuse_at_exit(
            running_call("a call of korvex"),
            std::string("it needs the module '") + name + "', which can no longer be imported");
    }
}

}  // namespace

nb::module_ imported(const char* name) {
    PyObject* table = kept_modules.get();
    if (compat::finalizing()) {
        if (PyObject* kept = PyDict_GetItemString(table, name))
            return nb::borrow<nb::module_>(kept);
        return imported_at_exit(name);
    }
    nb::module_ module = nb::module_::import_(name);
    if (PyDict_GetItemString(table, name) != module.ptr() &&
        PyDict_SetItemString(table, name, module.ptr()) != 0)
        throw nb::python_error();
    return module;
}

}  // namespace korvex::py
