// The foreign futures quote client's received frames: reply packages fill one holder per kind
// and an end package queues them, push packages reach the application's callbacks block by
// block, and one bad block or package never costs the others (quote_inbound.h). Runs where
// frames are handed over (the session's receive thread, or the caller of _linkwell_on_message)
// with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include "core/sync/no_destructor.h"
#include "py/support/quote/quote_kind_names.h"

namespace korvex::py::orvane {

namespace nb = nanobind;

// The names of the client's kinds ("<key>_temp", "<key>_queue"), made by make_names.
extern sync::NoDestructor<KindNames> names;
// Makes `names` when the module `m` loads. REQUIRES: m's namespace holds the record classes.
void make_names(nb::module_ m);

// _linkwell_on_message(message): one frame handed over in Python.
void on_message(nb::handle self, nb::handle message);
// Hands the session's received frames to the dispatch natively (the session's frame sink).
void attach_receiver(nb::handle self, nb::handle session);

}  // namespace korvex::py::orvane
