// Interpreter-level operations for modules whose classes are ordinary interpreter classes with
// native methods: name lookup in a module's namespace at use time, truth and equality tests with
// the interpreter's own rules, and text forms. Each raises the interpreter's exception on failure.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace nb = nanobind;

using compat::exception_of;  // the exception a caught python_error carries

// Called in a catch block of a function the interpreter calls directly: sets the interpreter's
// error for the exception being handled. A caught Python error as it was, nanobind's own by
// their kind, a failed cast as TypeError, anything else as RuntimeError.
void set_error_from_exception() noexcept;

// A new reference that a call of the interpreter's C API gave, as an object; when it gave null,
// the error it set is raised.
inline nb::object checked(PyObject* made) {
    if (!made) throw nb::python_error();
    return nb::steal(made);
}

// `fn` made a method: bound to the instance it is read from, like a def-function in a class body.
nb::object instance_method(nb::object fn);

// The value of `name` in the module namespace `globals`, else in builtins; NameError otherwise.
// Names that reach a module through star imports are looked up this way when they are used.
// RuntimeError for a lazy name (lazy_names.h), as for module_class.
nb::object lookup_global(nb::handle globals, const char* name);

// The module `name`, imported at its first use and kept: a module of the package is never
// unloaded, and reading a name from it anew costs a dictionary lookup, not an import.
nb::handle module_of(const char* name);

// The class `name` of a module namespace, looked up at use; NameError when it is missing,
// RuntimeError when the namespace holds the stand-in of a lazy name under it.
nb::handle module_class(PyObject* module_dict, PyObject* name);

// What the definitions in the Python `source` make of `name`, run in a namespace of their own
// (a function written out once and compiled here). Raises the interpreter's error.
nb::object defined(const std::string& source, const char* name);

// `name` as an interned interpreter text, made at its first use and kept for the life of the
// process. Names read or written on every request go through it: the interpreter's attribute
// caches know an interned name, while a text made anew for each lookup misses them.
PyObject* interned(std::string_view name);
PyObject* interned(const char* name);  // the same, quicker for a literal asked for again
// An interned name made once per process and never released (it outlives the teardown).
PyObject* intern_forever(const std::string& name);

inline nb::object attr(nb::handle obj, const char* name) {  // obj.<name>, read now
    return nb::getattr(obj, nb::handle(interned(name)));
}
void assign(nb::handle obj, const char* name, nb::handle value);  // obj.<name> = value

// obj.<name>(args...), without a bound method made on the way where the interpreter allows.
template <class... Args>
nb::object call_method(nb::handle obj, const char* name, const Args&... args) {
    PyObject* argv[] = {obj.ptr(), nb::handle(args).ptr()...};
    PyObject* r = compat::call_method(interned(name), argv, sizeof...(Args) + 1);
    if (!r) throw nb::python_error();
    return nb::steal(r);
}
bool is_true(nb::handle value);           // bool(value)
bool equals(nb::handle a, nb::handle b);  // a == b
inline bool equals_false(nb::handle value) {
    return equals(value, Py_False);
}
nb::str text_of(nb::handle value);              // str(value)
std::string text_utf8(nb::handle value);        // str(value) as UTF-8
nb::object concat(nb::handle a, nb::handle b);  // a + b, the interpreter's operator
inline bool is_set(nb::handle value) {          // there, and not None
    return value.is_valid() && !value.is_none();
}
// `bytes` as the interpreter's strict Big5 codec decodes them; bytes that are all ASCII (which
// Big5 keeps as they are) without a call of the codec.
nb::object decode_big5(std::string_view bytes);
// The JSON value of a successful web reply's body (json.loads(reply.data.text)).
nb::object reply_json(nb::handle reply);

// The parts joined into one text, each written as str(part): a log line or a report.
nb::str joined(std::initializer_list<nb::handle> parts);

}  // namespace korvex::py
