// What the quote clients share in handing received frames over: what a run of frames reads of
// its client, the hand-over in arrival order, and what becomes of a frame, package or callback
// that failed: on_error is told, then the log gets it (with the traceback of a callback's
// exception), with the one text "linkwell_on_message -Exception <what>" (message_failed,
// session_client.h), and the rest of the frame is still handed over; so it is when on_error
// fails too.
// It runs where frames are handed over (the session's receive thread, or the caller of
// _linkwell_on_message) with the interpreter lock held; callbacks go through the callback
// router (callback.h).
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/sync/no_destructor.h"
#include "py/support/client/client_state.h"
#include "py/support/fast/kept_attrs.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/quote_kind_names.h"

namespace korvex::py {

namespace nb = nanobind;

// What the received frames' file of a quote client of data kinds gives its module and its
// requests: pelquin_inbound.cpp (the domestic futures client: replies complete into one queue per
// data kind, pushes reach the callbacks package by package) and orvane_inbound.cpp (the foreign
// futures client: reply packages fill one holder per kind and an end package queues them, pushes
// reach the callbacks block by block).
struct KindInbound {
    // The names of the client's kinds ("<prefix><key>_temp", "<prefix><key>_queue"), made by
    // make_names.
    sync::NoDestructor<KindNames>& names;
    // Makes `names` when the module `m` loads. REQUIRES: m's namespace holds the record classes.
    void (*make_names)(nb::module_ m);
    // _linkwell_on_message(message): one frame handed over in Python.
    void (*on_message)(nb::handle self, nb::handle message);
    // Hands the session's received frames to the dispatch natively (the session's frame sink).
    void (*attach_receiver)(nb::handle self, nb::handle session);
};

namespace pelquin {
extern const KindInbound inbound;
}  // namespace pelquin
namespace orvane {
extern const KindInbound inbound;
}  // namespace orvane

// A failed frame, package or callback, with the text of `e` (message_failed).
void message_failed(nb::handle self, nb::python_error& e);

// What `make` gives; nothing once on_error was told that the exception it raised failed the
// frame or package. Inline: it stands around the making of every received record.
template <class Make>
[[gnu::always_inline]] inline std::optional<nb::object> made_or_failed(nb::handle self,
                                                                       Make&& make) {
    try {
        return make();
    } catch (nb::python_error& e) {
        message_failed(self, e);
    }
    return std::nullopt;
}

// A frame that could not be read, with the text of its failure's exception (for a body that is
// not UTF-8, the strict decoder's own).
void frame_failed(nb::handle self, const Failure& failure);

// The route of a quote client's data callbacks: set when not None; an exception one raises is
// told as a failed package (on_error, then the log with its traceback) and not raised.
CallbackRoute package_route(nb::handle self);

// Hands a query's answer `record` to the reply queue in the client's attribute `queue_name`: its
// put() takes the queue's lock, so it runs as a Python-lock call (python_lock_call.h).
void put_reply(nb::handle self, PyObject* queue_name, nb::handle record);

// The client's attributes a run of frames reads at each frame and package: `_enabled` and the
// data callbacks, each what getattr() gives at that moment (KeptAttrs: a callback set between two
// frames, on the client, on its class, by a callback or by another thread, is used from the next
// frame on).
class ClientAttrs {
  public:
    explicit ClientAttrs(nb::handle self) : attrs_(self) {}

    // enabled(self)
    bool enabled() {
        nb::object value = attrs_.get(client_names().enabled);
        return value.ptr() == Py_True || (value.ptr() != Py_False && !equals_false(value));
    }
    // getattr(self, name)
    nb::object callback(PyObject* name) { return attrs_.get(name); }

  private:
    KeptAttrs attrs_;
};

// Hands read frames over in arrival order: a frame of another head is skipped, one that could
// not be read is told to on_error, and each part i < frame.*count of the others goes to
// part(frame, i), which returns false to stop. Nothing is handed over once the client has been
// closed (by a callback): that is checked before each frame and between its parts.
template <class Frame, class Part>
void dispatch_frames(nb::handle self, ClientAttrs& reads, std::span<const Frame> frames,
                     std::size_t Frame::*count, Part part) {
    for (const Frame& frame : frames) {
        if (frame.type == Frame::Type::kOther) continue;
        if (!reads.enabled()) return;
        if (frame.type == Frame::Type::kFailed) {
            frame_failed(self, frame.read.failure());
            continue;
        }
        for (std::size_t i = 0; i < frame.*count; ++i) {
            if (i > 0 && !reads.enabled()) return;
            if (!part(frame, i)) return;
        }
    }
}

}  // namespace korvex::py
