/*
 * Runs the package's shared load-time setup: exception translation first, then silenced leak
 * warnings.
 */
#include "py/support/interp/module_init.h"

#include <nanobind/nanobind.h>

#include "py/support/interp/failure_exception.h"

namespace korvex::py {

void init_module() {
    translate_native_exceptions();
    nanobind::set_leak_warnings(false);
}

}  // namespace korvex::py
