/*
 * Compiles a small def that forwards its arguments to a global _native, once per parameter list,
 * and gives each caller that code renamed.
 */
#include "py/support/interp/interpreter_function.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "py/support/interp/made_once.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

nb::object forwarding_code(const char* name, const char* params) {
    // One code object per parameter list, kept for the life of the process.
    using Compiled = std::unordered_map<std::string, PyObject*>;
    static constinit MadeOnce<Compiled> compiled{[] { return std::make_unique<Compiled>(); }};
    // operator[] inserts a null entry for a new list, marking it uncompiled. If compiling throws,
    // the entry stays null and the next call retries.
    PyObject*& code = (*compiled)[params];
    if (!code) {
        const std::string source =
            std::string("def f(") + params + "):\n    return _native(" + params + ")\n";
        nb::object module_code =
            nb::steal(Py_CompileString(source.c_str(), "<string>", Py_file_input));
        if (!module_code.is_valid()) throw nb::python_error();
        nb::dict scope;
        // Only f's code is kept. Each function built on it looks up _native in its own globals.
        nb::object done = nb::steal(PyEval_EvalCode(module_code.ptr(), scope.ptr(), scope.ptr()));
        if (!done.is_valid()) throw nb::python_error();
        code = nb::object(nb::object(scope["f"]).attr("__code__")).release().ptr();
    }
    return compat::renamed_code(code, name);
}

}  // namespace korvex::py
