// Where the texts of the package's annotations name what they name, for the tools that evaluate
// them at run time (typing.get_type_hints, inspect.signature with eval_str, and what is built on
// them): a class's annotations in its module's namespace, a function's in its `__globals__`.
// Besides a module's own names, the texts use names that every typed stub imports (the typing
// names of scripts/make_stubs.py's header, and the server record), each standing for the object
// the stubs name.
// Everything here runs on the caller's thread with the interpreter lock held; resolving a name
// imports, which may release it.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// Gives the module `m` a lazy name (lazy_names.h) for each of those names that a text of
// `annotations` (a class's annotation table) uses and `m` does not hold: typing.get_type_hints
// looks for a class's names in its module alone.
void hold_annotation_names(nb::module_ m, nb::handle annotations);

// A function's `__globals__` for the annotations of module `module_name`: a new dictionary of the
// module's names (its lazy names resolved), and of those that every stub imports where the
// module holds none of that name. The evaluating tools read it as a plain dictionary.
nb::object annotation_globals(nb::handle module_name);

}  // namespace korvex::py
