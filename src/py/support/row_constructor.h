// Gives a class built from a row (`__init__(self, data)`) a constructor that declares `data` as
// "dict" in its own annotation table, as an interpreter-defined constructor would. The native
// constructor still does the work; the argument errors are the interpreter's own.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace korvex::py {

namespace nb = nanobind;

inline void declare_row_constructor(nb::handle cls) {
    nb::dict scope;
    scope["_construct"] = cls.attr("__init__");
    nb::module_::import_("builtins")
        .attr("exec")("def __init__(self, data):\n    _construct(self, data)\n", scope);
    nb::object init = scope["__init__"];
    nb::dict annotations;
    annotations["data"] = "dict";
    init.attr("__annotations__") = annotations;
    init.attr("__qualname__") =
        nb::str((std::string(nb::str(cls.attr("__qualname__")).c_str()) + ".__init__").c_str());
    init.attr("__module__") = cls.attr("__module__");
    nb::setattr(cls, "__init__", init);
}

}  // namespace korvex::py
