// Names a module takes from the standard library for its namespace alone, which loading it does
// not need: each is imported when it is first read. The module's namespace holds a stand-in
// under such a name, in the name's place; the module's class becomes a subclass of the
// interpreter's module type (same layout) whose attribute lookup puts the imported value in
// place of the stand-in at the first read of the name, and of every such name before it hands
// out the namespace itself (`__dict__`, so also vars(), dir() and `from m import *`). A reader of
// the module sees the same names, values and order as if they had been imported at load.
// Native code that reads a namespace directly (PyModule_GetDict) must not use these names: it
// refuses a stand-in it meets (is_stand_in, refuse_lazy_read).
// Everything here runs on the caller's thread with the interpreter lock held; resolving a name
// imports, which may release it.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// `name` in `m` stands for `attr` of module `module` (the module itself when attr is null), with
// `also` (a submodule, or null) imported first, as `import urllib.parse` makes urllib's `parse`
// reachable.
void lazy_name(nb::module_ m, const char* name, const char* module, const char* attr,
               const char* also = nullptr);

// When `value` is the stand-in of a lazy name (of any of the package's modules), puts the same
// lazy name into `into` under `name` and returns true; otherwise false. For the star re-export.
bool copy_lazy_name(nb::module_ into, nb::handle name, nb::handle value);

// Whether `value` is the stand-in of a lazy name (of any of the package's modules). Every native
// read of a module's namespace itself, not through the module's attributes, checks what it found
// and raises refuse_lazy_read's RuntimeError on a stand-in: only an attribute read resolves one.
bool is_stand_in(PyObject* value);
[[noreturn]] void refuse_lazy_read(const char* name);

}  // namespace korvex::py
