#include "py/support/interp/interned.h"

#include <nanobind/nanobind.h>

#include <array>
#include <cstring>
#include <memory>

#include "core/text/text_map.h"
#include "py/support/interp/address_slot.h"
#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace nb = nanobind;

namespace {

// Every name made, kept for the life of the process (names outlive the interpreter's teardown).
using NameTable = text::TextMap<PyObject*>;
NameTable& name_table() {
    static constinit MadeOnce<NameTable> names{[] { return std::make_unique<NameTable>(); }};
    return *names;
}

const NameTable::value_type& name_entry(std::string_view name) {
    NameTable& names = name_table();
    if (auto found = names.find(name); found != names.end()) return *found;
    PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (!text) throw nb::python_error();
    PyUnicode_InternInPlace(&text);
    return *names.emplace(std::string(name), text).first;
}

// The name last asked for at each of a few text addresses: callers name attributes by their
// literals, so most lookups end here, the text compared but not hashed. Not a kept answer of
// kept_answer.h: an interned name never changes, and the text is compared at each use.
struct LastInterned {
    const char* at = nullptr;
    const NameTable::value_type* entry = nullptr;
};
constexpr unsigned kLastInternedBits = 10;
std::array<LastInterned, std::size_t{1} << kLastInternedBits> last_interned;

}  // namespace

PyObject* interned(std::string_view name) {
    return name_entry(name).second;
}

PyObject* interned(const char* name) {
    LastInterned& last = last_interned[address_slot<kLastInternedBits>(name)];
    if (last.at == name && std::strcmp(last.entry->first.c_str(), name) == 0)
        return last.entry->second;
    const NameTable::value_type& entry = name_entry(name);
    last = {name, &entry};
    return entry.second;
}

PyObject* intern_forever(const std::string& name) {
    PyObject* s = PyUnicode_InternFromString(name.c_str());
    if (!s) throw nb::python_error();
    return s;
}

}  // namespace korvex::py
