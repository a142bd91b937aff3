// Guarded statics planted where the statics check must refuse them: the target
// check_statics_planted runs scripts/check_statics.py over this object, which must fail, and
// scripts/test-pythons.sh makes sure of that after each build.
#include <nanobind/nanobind.h>

#include <mutex>

namespace nb = nanobind;

nb::handle planted_module() {
    static nb::object threading = nb::module_::import_("threading");
    return threading;
}

void planted_once() {
    static std::once_flag once;
    std::call_once(once, [] { nb::module_::import_("threading"); });
}
