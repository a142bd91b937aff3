// What the quote clients share in handing received frames over: attribute access by interned
// name, the record classes of the client's module, and the report of a frame, package or
// callback that failed. A failure is reported (on_error, then the log, with the traceback of a
// callback's exception) with the one text "linkwell_on_message -Exception <what>", and the rest
// of the frame is still handed over; so it is when on_error fails too (report_failure).
// It runs where frames are handed over (the session's receive thread, or the caller of
// _linkwell_on_message) with the interpreter lock held; callbacks go through the callback
// router (callback.h).
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "py/support/client_state.h"  // intern_forever
#include "py/support/quote_client.h"
#include "py/support/record_ops.h"  // get_attr, set_attr

namespace korvex::py {

namespace nb = nanobind;

// The class `name` of a module namespace, looked up at use; NameError when it is missing.
nb::handle module_class(PyObject* module_dict, PyObject* name);

// The text of the exception being handled; an exception whose text fails reads as empty.
std::string failure_text(nb::python_error& e);

// Reports one failed frame, package or callback with `what`.
void report_message_failure(nb::handle self, const std::string& what);

// Reports a frame that could not be read: the strict UTF-8 decoder's own text for a body that
// is not UTF-8, else `error`.
void report_frame_failure(nb::handle self, bool bad_utf8, std::string_view body,
                          const std::string& error);

// The route of a quote client's data callbacks: set when not None; an exception one raises is
// reported as a failed package (on_error, then the log with its traceback) and not raised.
CallbackRoute package_route(nb::handle self);

// Hands read frames over in arrival order: a frame of another head is skipped, one that could
// not be read is reported, and each part i < frame.*count of the others goes to
// part(frame, i), which returns false to stop. Nothing is handed over once the client has been
// closed (by a callback): that is checked before each frame and between its parts.
template <class Frame, class Part>
void dispatch_frames(nb::handle self, std::span<const Frame> frames, std::size_t Frame::*count,
                     Part part) {
    for (const Frame& frame : frames) {
        if (frame.type == Frame::Type::kOther) continue;
        if (!enabled(self)) return;
        if (frame.type == Frame::Type::kFailed) {
            report_frame_failure(self, frame.bad_utf8, frame.body, frame.error);
            continue;
        }
        for (std::size_t i = 0; i < frame.*count; ++i) {
            if (i > 0 && !enabled(self)) return;
            if (!part(frame, i)) return;
        }
    }
}

}  // namespace korvex::py
