// Native functions presented as functions defined in the interpreter: `name(params)` returning
// the native function's result for the same arguments. Callers get the interpreter's own
// argument checks and signature, and exactly the given documentation and annotations.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace korvex::py {

namespace nb = nanobind;

// `params` is the parameter list as written in a def ("self, callback, *args"); it is also the
// argument list of the call. `doc` null: no documentation text.
inline nb::object interpreter_function(const std::string& qualname, nb::handle module,
                                       const char* name, const char* params, nb::handle native,
                                       const char* doc, nb::dict annotations) {
    nb::dict scope;
    scope["_native"] = native;
    const std::string source =
        std::string("def ") + name + "(" + params + "):\n    return _native(" + params + ")\n";
    nb::module_::import_("builtins").attr("exec")(source.c_str(), scope);
    nb::object fn = scope[name];
    fn.attr("__qualname__") = nb::str(qualname.c_str());
    fn.attr("__module__") = module;
    fn.attr("__doc__") = doc ? nb::object(nb::str(doc)) : nb::none();
    fn.attr("__annotations__") = annotations;
    return fn;
}

}  // namespace korvex::py
