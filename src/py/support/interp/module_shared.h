// What every module of the package shares although each links its own copy of this code (a table,
// a thread's slot): one object per interpreter, kept in the interpreter's dictionary.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// The object kept under `key` in the interpreter's dictionary; `make` makes it (a new reference)
// for the first module to ask. REQUIRES: the interpreter lock is held.
nb::object module_shared(const char* key, nb::object (*make)());

}  // namespace korvex::py
