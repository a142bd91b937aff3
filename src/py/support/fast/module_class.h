// A class named in a module's namespace, read where a package module makes a record of it: what
// the name holds at that moment, as Python code reads a global, the answer kept while the
// namespace is unchanged (kept_answer.h). Needs the interpreter lock; never releases it.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// The class `name` (an interned text) of the module namespace `module_dict`, borrowed: the
// namespace holds it. NameError when it is missing, RuntimeError when the namespace holds the
// stand-in of a lazy name under it (lazy_names.h).
nb::handle module_class(PyObject* module_dict, PyObject* name);

}  // namespace korvex::py
