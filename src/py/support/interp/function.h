// Native functions that bind their arguments the way a Python def-function does: by position
// or by parameter name, with the interpreter's own TypeError texts, and a `__doc__` that is
// exactly the given text. For operations whose call surface must read like ordinary Python.
// inspect.signature and help() show the parameter names, types and defaults and the result type
// (support/interp/signature.h).
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "py/support/interp/args.h"

namespace korvex::py {

// Receives one bound value per parameter, in declaration order (a method gets its instance
// first, then its parameters).
using FunctionBody = std::function<nb::object(std::vector<nb::object>& args)>;

// A builtin function `qualname` (its last dotted part is its name) of module `module_name`,
// declaring the result type `result` (none when empty). An empty `doc` leaves `__doc__` None. The
// function lives as long as the process.
nb::object make_function(nb::handle module_name, const std::string& qualname,
                         std::vector<Param> params, std::string_view result, const std::string& doc,
                         FunctionBody body);

// The same, wrapped as a staticmethod for a class dictionary.
nb::object make_static_method(nb::handle module_name, const std::string& qualname,
                              std::vector<Param> params, std::string_view result,
                              const std::string& doc, FunctionBody body);

// An instance method for a class dictionary: `params` excludes the instance.
// `bind` binds each call's arguments.
nb::object make_method(nb::handle module_name, const std::string& qualname,
                       std::vector<Param> params, std::string_view result, const std::string& doc,
                       FunctionBody body, Binder bind = &bind_arguments);

// One static method of a class built from a table: its name, parameters, result type, `__doc__`
// (null: None) and body.
struct StaticMethodRow {
    const char* name;
    std::vector<Param> params;
    const char* result;
    const char* doc;
    FunctionBody body;
};

// Puts each row's static method, qualified by the class name `cls`, into the class dictionary
// `attrs`.
void add_static_methods(nb::handle module_name, std::string_view cls, nb::dict attrs,
                        std::vector<StaticMethodRow> rows);

}  // namespace korvex::py
