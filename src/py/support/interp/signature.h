// Native callables that show a Python signature. inspect.signature and help() read a def-style
// parameter list whose annotations are texts, such as "(self, productid: str) ->
// DTickDataTradeResponse"; `__annotations__` holds the same texts. They are the types the
// package's typed stubs declare: scripts/make_stubs.py reads them from here. Tools see such a
// callable as a def-function (its code, defaults and annotations) whose `__globals__` resolve the
// texts (annotation_names.h), for typing.get_type_hints and inspect's eval_str. A call goes
// unchanged to the wrapped callable, with its own argument checks, so showing a signature never
// changes a call; only one made inside a Python-lock call on its thread, or on a thread of the
// package before its code began there, is refused before it runs (python_lock_call.h). Every
// method of the package is called through here.
// Everything here runs on the caller's thread with the interpreter lock held; only a read of
// `__globals__` may release it (it imports what the texts name).
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py/support/interp/args.h"

namespace korvex::py {

namespace nb = nanobind;

// A callable forwarding every call to `target`. `method`: read from an instance it is bound to
// that instance (the instance becomes the first argument), like a def-function in a class
// body; otherwise it is never bound. `doc` becomes `__doc__` as it is.
nb::object signed_callable(nb::handle target, bool method, nb::handle module,
                           const std::string& qualname, std::string signature, nb::handle doc);

// A method forwarding every call to `fn`, a function defined in the interpreter, shown as `fn` is
// (its names, documentation, code, defaults and annotations).
nb::object signed_function(nb::handle fn);

// The parameter list of `params` and the declared result `result` (none when empty), defaults
// written as their repr(), "self" first for a method: "(self, a: str, b: int = 0) -> T".
std::string signature_text(const std::vector<Param>& params, bool method,
                           std::string_view result = {});

// The documentation text `doc` without a leading "name(...)" paragraph, as binding libraries
// write one; None when nothing follows it.
nb::object own_doc(nb::handle doc, const char* name);

// Replaces each named attribute of `cls`, a class or a module (its own attributes, not inherited
// ones), by a signed callable forwarding to it: {name, "(self, a: str, b) -> T"}. Instance
// methods stay instance methods, static methods stay static. A leading "name(...)" paragraph of
// the old documentation text, as binding libraries write it, is dropped.
using Signatures = std::vector<std::pair<std::string, std::string>>;
void sign_methods(nb::handle cls, const Signatures& signatures);

}  // namespace korvex::py
