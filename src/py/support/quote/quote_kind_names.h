// The names a quote client of data kinds (the domestic and the foreign futures clients) reads for
// each kind: the fields of its reply slot and queue, its push callback and its record class, with
// the class's constructor shortcut. Made once per process when the client's module loads, with
// the interpreter lock held, and never released (they outlive the interpreter's teardown);
// read-only afterwards.
#pragma once

#include <nanobind/nanobind.h>

#include <span>
#include <vector>

#include "core/quote/kinds.h"
#include "py/support/fast/constructor_shortcut.h"

namespace korvex::py {

namespace nb = nanobind;

// Interned names by kind, in the order of the kinds they were made from.
struct KindNames {
    PyObject* module_dict = nullptr;  // the client's module namespace: its record classes
    std::vector<PyObject*> temp;      // "<prefix><key>_temp": the reply slot
    std::vector<PyObject*> queue;     // "<prefix><key>_queue": the reply queue
    std::vector<PyObject*> callback;  // the push callback
    std::vector<PyObject*> record;    // the record class
    // The record classes' shortcuts, read when the module loads (its namespace then holds the
    // record module's own classes).
    std::vector<const ConstructorShortcut*> constructors;
};

// Fills `names` for `kinds` of module `m`, the fields named "<prefix><key>_temp" and
// "<prefix><key>_queue". REQUIRES: m's namespace holds the kinds' record classes.
void make_kind_names(KindNames& names, nb::module_ m, std::span<const quote::KindSpec> kinds,
                     const char* prefix);

}  // namespace korvex::py
