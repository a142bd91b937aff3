// The stock quote client's own versions of base steps (quote_client.h): its constructor's state,
// its close, and its server choice, which answers from the session it was started with when it
// has nowhere to tell of a refusal. Run on the caller's thread with the interpreter lock held;
// close() releases it while the connection closes (session_client.h).
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/quote/quote_client.h"

namespace korvex::py::tessaly {

namespace nb = nanobind;

// The base's state, then the client's own: a queue per reply kind and no held kinds.
void init(nb::handle self, const QuoteClientTable& t);
// The base's close, then no held kinds.
void close(nb::handle self, const QuoteClientTable& t);

// get_current_server(): (host, port) of the session, or the refusal of a client that is not
// enabled (refuses).
nb::object get_current_server(nb::handle self, const QuoteClientTable& t);
// get_server_list(): the settings' server list, or the refusal of a client that is not enabled
// (refuses) or whose close has begun.
nb::object get_server_list(nb::handle self, const QuoteClientTable& t);

}  // namespace korvex::py::tessaly
