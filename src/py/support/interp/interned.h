// Names as interned interpreter texts, made at their first use and kept for the life of the
// process. Names read or written on every request go through them: the interpreter's attribute
// caches know an interned name, while a text made anew for each lookup misses them.
// Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

namespace korvex::py {

// `name` as an interned text, borrowed (kept for the life of the process).
PyObject* interned(std::string_view name);
PyObject* interned(const char* name);  // the same, quicker for a literal asked for again
// An interned name made once per process and never released (it outlives the teardown).
PyObject* intern_forever(const std::string& name);

}  // namespace korvex::py
