// Functions written in Python and made at run time: what a definition in Python source makes,
// and a function made a method. Each raises the interpreter's exception on failure; needs the
// interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace korvex::py {

namespace nb = nanobind;

// What the definitions in the Python `source` make of `name`, run in a namespace of their own
// (a function written out once and compiled here).
nb::object defined(const std::string& source, const char* name);

// `fn` made a method: bound to the instance it is read from, like a def-function in a class body.
nb::object instance_method(nb::object fn);

}  // namespace korvex::py
