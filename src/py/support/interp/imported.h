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
// of it by any module of the package. A module never imported before that the interpreter no
// longer imports refuses the running method (CallRefused naming it, args.h), never the
// interpreter's ImportError: its callers answer the refusal as any other failure of the call.
// REQUIRES: the interpreter lock is held.
nb::module_ imported(const char* name);

}  // namespace korvex::py
