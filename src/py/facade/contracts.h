// Contract queries: one web-API request per call, the reply's rows turned into contract records.
// Refusals and failed requests come back in the result; a caught exception is also logged and
// passed to on_error.
// Runs on the caller's thread; the request waits with the interpreter lock released, and
// Ctrl-C ends that wait; on_error is called on the caller's thread.
#pragma once

#include "py/facade/context.h"

namespace korvex::facade {

// Korvex.get_domestic_contracts and get_foreign_contracts: a HestbondResponse or an
// AbrobondResponse (the texts of their refusals are in their help, help.cpp).
nb::object get_domestic_contracts(nb::handle self, nb::handle symbol, nb::handle type);
nb::object get_foreign_contracts(nb::handle self, nb::handle exchange, nb::handle symbol,
                                 nb::handle type);

}  // namespace korvex::facade
