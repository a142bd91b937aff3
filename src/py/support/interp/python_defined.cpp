/*
 * Compiles Python source into a private namespace that holds only builtins, and wraps a function
 * as an instance method; each turns a null result from the C API into the pending Python error.
 */
#include "py/support/interp/python_defined.h"
#include "py/support/interp/imported.h"

namespace korvex::py {

nb::object defined(const std::string& source, const char* name) {
    nb::object code = nb::steal(Py_CompileString(source.c_str(), "<korvex>", Py_file_input));
    if (!code.is_valid()) throw nb::python_error();
    nb::dict scope;
    scope["__builtins__"] = korvex::py::imported("builtins");
    // Globals and locals are one dict, so top-level definitions land in `scope`, where the return
    // reads `name`.
    nb::object done = nb::steal(PyEval_EvalCode(code.ptr(), scope.ptr(), scope.ptr()));
    if (!done.is_valid()) throw nb::python_error();
    return scope[name];
}

nb::object instance_method(nb::object fn) {
    nb::object m = nb::steal(PyInstanceMethod_New(fn.ptr()));
    if (!m.is_valid()) throw nb::python_error();
    return m;
}

}  // namespace korvex::py
