// Native functions presented as functions defined in the interpreter: `name(params)` returning
// the native function's result for the same arguments. Callers get the interpreter's own
// argument checks and signature, and exactly the given documentation and annotations.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "py/support/interp/signature.h"

namespace korvex::py {

namespace nb = nanobind;

// The code of "def <name>(<params>): return _native(<params>)", as exec() compiles it. Only the
// names differ between two functions with the same parameter list, so each list is compiled
// once and its code copied under the function's names.
nb::object forwarding_code(const char* name, const char* params);

// `params` is the parameter list as written in a def ("self, callback, *args"); it is also the
// argument list of the call. `doc` null: no documentation text. The function is shown through
// signed_function (signature.h), so that tools find the names its annotation texts use.
inline nb::object interpreter_function(const std::string& qualname, nb::handle module,
                                       const char* name, const char* params, nb::handle native,
                                       const char* doc, nb::dict annotations) {
    nb::dict scope;
    scope["_native"] = native;
    scope["__builtins__"] = nb::handle(PyEval_GetBuiltins());  // as exec() puts it
    nb::object fn = nb::steal(PyFunction_New(forwarding_code(name, params).ptr(), scope.ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    fn.attr("__qualname__") = nb::str(qualname.c_str());
    fn.attr("__module__") = module;
    fn.attr("__doc__") = doc ? nb::object(nb::str(doc)) : nb::none();
    fn.attr("__annotations__") = annotations;
    return signed_function(fn);
}

}  // namespace korvex::py
