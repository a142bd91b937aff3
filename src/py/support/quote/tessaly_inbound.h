// The stock quote client's received frames: each body is decoded once with the interpreter's
// strict Big5 codec and its packages' columns cut out of the text; a reply package queues its
// record in its kind's queue, a push package reaches the application's callback, and one bad
// package never costs the others (quote_inbound.h). Runs where frames are handed over (the
// session's receive thread, or the caller of _linkwell_on_message) with the interpreter lock
// held.
#pragma once

#include <nanobind/nanobind.h>

#include <span>

#include "core/quote/stock_batch.h"

namespace korvex::py::tessaly {

namespace nb = nanobind;

// The fields of the reply queues and the record classes of the replies, and the callbacks and
// record classes of the pushes, by the batch's reply and push targets.
struct TargetNames {
    std::span<const char*const, quote::stock::kReplyCount> queues, reply_records;
    std::span<const char*const, quote::stock::kPushCount> push_callbacks, push_records;
};

// Makes the names of `targets` when the module `m` loads, and reads how its record classes are
// made natively. REQUIRES: m's namespace holds the record classes.
void make_names(nb::module_ m, const TargetNames& targets);
// The field of the reply queue `reply` (a quote::stock::Reply), interned.
PyObject* queue_name(int reply);

// _linkwell_on_message(message): one frame, as the session would hand it over; a message that
// is not bytes fails like a bad frame.
void on_message(nb::handle self, nb::handle message);
// Hands the session's received frames to the dispatch natively (the session's frame sink).
void attach_receiver(nb::handle self, nb::handle session);

}  // namespace korvex::py::tessaly
