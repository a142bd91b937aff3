/*
 * Interns each kind's field, callback and record names for the life of the process, and resolves
 * each record class's constructor shortcut from the module namespace.
 */
#include "py/support/quote/quote_kind_names.h"

#include <string>

#include "py/support/fast/module_class.h"
#include "py/support/interp/interned.h"

namespace korvex::py {

void make_kind_names(KindNames& names, nb::module_ m, std::span<const quote::KindSpec> kinds,
                     const char* prefix) {
    // The new reference is never dropped, so the pointer stays valid past teardown.
    names.module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    // Each kind appends once to every vector, so index i means kind i throughout.
    for (const quote::KindSpec& k : kinds) {
        // For example, prefix "fut_" and key "tick" give "fut_tick_temp" and "fut_tick_queue".
        std::string key = prefix;
        key += k.key;
        names.temp.push_back(intern_forever(key + "_temp"));
        names.queue.push_back(intern_forever(key + "_queue"));
        names.callback.push_back(intern_forever(k.callback));
        names.record.push_back(intern_forever(k.record));
        // This is the class name just pushed, so it must already be in the namespace.
        names.constructors.push_back(
            constructor_shortcut(module_class(names.module_dict, names.record.back())));
    }
}

}  // namespace korvex::py
