// The package's imports of modules. At the interpreter's teardown sys.modules is emptied and
// nothing can be imported any more, yet a finalizer run there may still call korvex (a logout, a
// close, a query): so every module korvex imports is also kept in one table that every module of
// the package shares (the interpreter's own dictionary holds it), and from the interpreter's
// finalization on a module is taken from there. Before, the import runs as Python's does.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// The module `name`, imported; once the interpreter finalizes, the one kept from an earlier import
// of it by any module of the package (a module never imported before raises the interpreter's
// ImportError). REQUIRES: the interpreter lock is held.
nb::module_ imported(const char* name);

}  // namespace korvex::py
