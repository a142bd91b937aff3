/*
 * Finds, in a module's annotation texts, the names that the stubs import (typing names and
 * Server), and gives the module a lazy name for each one it lacks, so the annotations can be
 * evaluated. hold_annotation_names scans every text value of the annotations dict.
 * annotation_globals instead returns a copy of a module's namespace with every such name filled in
 * by importing it.
 */
#include "py/support/interp/annotation_names.h"

#include <string_view>

#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/lazy_names.h"

namespace korvex::py {

namespace {

struct StubName {
    const char* name;
    const char* module;  // where the stubs import it from
};

// Each entry is bound under its own name, imported from the given module.
constexpr StubName kStubNames[] = {
    {"AbstractSet", "typing"}, {"Any", "typing"},      {"Callable", "typing"},
    {"ClassVar", "typing"},    {"Dict", "typing"},     {"FrozenSet", "typing"},
    {"List", "typing"},        {"Optional", "typing"}, {"Set", "typing"},
    {"Tuple", "typing"},       {"Union", "typing"},    {"Server", "korvex.core.wirepact"},
};

const StubName* stub_name(std::string_view name) {
    for (const StubName& n : kStubNames)
        if (name == n.name) return &n;
    return nullptr;
}

bool starts_name(char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool in_name(char c) {
    return starts_name(c) || (c >= '0' && c <= '9');
}

// Calls f(name) for each name that `text` looks up: every identifier not read as an attribute.
template <class F>
void each_name(std::string_view text, F&& f) {
    // Example: "Optional[foo.List]" yields "Optional" and "foo"; "List" follows a dot, so it is an
    // attribute and is skipped.
    size_t i = 0;
    while (i < text.size()) {
        if (!starts_name(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && in_name(text[end])) ++end;
        if (i == 0 || text[i - 1] != '.') f(text.substr(i, end - i));
        i = end;
    }
}

}  // namespace

void hold_annotation_names(nb::module_ m, nb::handle annotations) {
    PyObject* held = PyModule_GetDict(m.ptr());  // a lazy name counts as held
    for (nb::handle text : nb::borrow<nb::dict>(annotations).values()) {
        if (!PyUnicode_Check(text.ptr())) continue;
        each_name(utf8(text, "annotation"), [&](std::string_view name) {
            const StubName* n = stub_name(name);
            if (!n) return;
            // PyDict_Contains gives -1 with an error set, 0 or 1.
            const int has = PyDict_Contains(held, interned(name));
            if (has < 0) throw nb::python_error();
            if (!has) lazy_name(m, n->name, n->module, n->name);
        });
    }
}

nb::object annotation_globals(nb::handle module_name) {
    nb::object module = checked(PyImport_Import(module_name.ptr()));
    // A copy, so adding names never changes the module itself.
    nb::dict names = nb::borrow<nb::dict>(checked(PyDict_Copy(attr(module, "__dict__").ptr())));
    for (const StubName& n : kStubNames)
        if (!names.contains(n.name))
            names[n.name] = nb::object(korvex::py::imported(n.module).attr(n.name));
    return names;
}

}  // namespace korvex::py
