// The keys korvex.core.linkwell offers the log-in gates of the client modules
// (support/session/linkwell_keys.h): made at the module's load, with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// Offers the module `m` its capsule of keys, over its classes Linkwell and _LinkSocket.
void offer_linkwell_keys(nb::module_ m, nb::handle linkwell_class, nb::handle socket_class);

}  // namespace korvex::py
