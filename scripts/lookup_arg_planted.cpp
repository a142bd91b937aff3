// A lookup passed on as it is, planted where the lookup check must refuse it: with
// -DKORVEX_CHECK_LOOKUP_ARGS=ON the target lookup_arg_planted does not compile, and
// scripts/test-pythons.sh makes sure of that after its 3.8 build.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

void planted(nb::handle obj, nb::handle f) {
    f(obj.attr("x"));
}
