// Names read from a module's namespace when they are used, as Python code reads them: a name a
// module takes from another (star imports) is looked up at each use, so one an application
// replaced is the one used. Each raises the interpreter's exception on failure; needs the
// interpreter lock (an import may release it).
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// The value of `name` in the module namespace `globals`, else in builtins; NameError otherwise.
// RuntimeError for a lazy name (lazy_names.h), as for module_class (fast/module_class.h).
nb::object lookup_global(nb::handle globals, const char* name);

// The module `name`, imported at its first use and kept: a module of the package is never
// unloaded, and reading a name from it anew costs a dictionary lookup, not an import.
nb::handle module_of(const char* name);

}  // namespace korvex::py
