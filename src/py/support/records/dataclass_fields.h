// What `dataclasses` reads of a value record that the standard dataclass facility makes with its
// default options: `__match_args__` where the interpreter has match statements, and
// `__dataclass_fields__`, `__dataclass_params__` and, where the facility makes it (copy.replace),
// `__replace__`, made at their first read (through the class, a subclass or a record) by that
// facility itself from the record's field table, so that loading a module imports no
// `dataclasses`. is_dataclass, fields, asdict, astuple, replace and a @dataclass subclass then see
// a data class; the record keeps its own constructor, text form, equality and hash.
// Needs the interpreter lock; the first read imports `dataclasses`, which may release it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "py/support/records/record.h"

namespace korvex::py {

namespace nb = nanobind;

// Adds those three names to `ns`, the namespace of the record class `name` (`qualname`) of
// `fields`, whose interned names are `names`.
void add_dataclass_names(nb::dict ns, const std::string& name, const std::string& qualname,
                         const std::vector<Field>& fields, const std::vector<nb::object>& names);

}  // namespace korvex::py
