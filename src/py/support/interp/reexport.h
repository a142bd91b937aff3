// Star re-export: a module that imports all public names of another gets them copied into its
// own namespace at load, the way `from module import *` does (the export list when the module
// declares one, otherwise every name not starting with an underscore). A lazy name of the other
// module (lazy_names.h) stays lazy in this one.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

void import_all(nanobind::module_ into, const char* from);

}  // namespace korvex::py
