// What every module of the package does first as it loads, whichever of them a process imports
// and in whatever order.
#pragma once

namespace korvex::py {

// Makes handled_exception() nanobind's translator of C++ exceptions (failure_exception.h), and
// turns nanobind's leak warnings off: objects that live as long as the process (a client held on
// a class, an object a daemon thread holds) are still alive when the interpreter finalizes, by
// design, and are no reference leak to tell a user of.
void init_module();

}  // namespace korvex::py
