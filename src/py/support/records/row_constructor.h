// Gives a class built from a row (`__init__(self, data)`) a constructor that declares `data` as
// "dict" in its own annotation table, as an interpreter-defined constructor would. The native
// constructor still does the work; the argument errors are the interpreter's own.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "py/support/interp/interpreter_function.h"

namespace korvex::py {

// The constructor keeps the documentation of the one it replaces; `keep_doc` false: it carries
// none.
inline void declare_row_constructor(nb::handle cls, bool keep_doc = true) {
    std::string text;
    if (keep_doc) {
        nb::object doc =
            own_doc(nb::getattr(cls.attr("__init__"), "__doc__", nb::none()), "__init__");
        if (PyUnicode_Check(doc.ptr())) text = nb::str(doc).c_str();
    }
    nb::dict annotations;
    annotations["data"] = "dict";
    const std::string qualname =
        std::string(nb::str(cls.attr("__qualname__")).c_str()) + ".__init__";
    nb::setattr(cls, "__init__",
                interpreter_function(qualname, cls.attr("__module__"), "__init__", "self, data",
                                     cls.attr("__init__"), text.empty() ? nullptr : text.c_str(),
                                     annotations));
}

}  // namespace korvex::py
