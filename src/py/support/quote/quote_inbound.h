// What the quote clients share in handing received frames over: what a run of frames reads of
// its client, the hand-over in arrival order, and the report of a frame, package or callback
// that failed. A failure is reported (on_error, then the log, with the traceback of a callback's
// exception) with the one text "linkwell_on_message -Exception <what>", and the rest of the
// frame is still handed over; so it is when on_error fails too (report_failure).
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

#include "py/support/interp/pycompat.h"
#include "py/support/quote/quote_client.h"

namespace korvex::py {

namespace nb = nanobind;

// The text of the exception being handled; an exception whose text fails reads as empty.
std::string failure_text(nb::python_error& e);

// Reports one failed frame, package or callback with `what`, or with the text of `e`.
void report_message_failure(nb::handle self, const std::string& what);
void report_message_failure(nb::handle self, nb::python_error& e);

// What `make` gives; nothing once the exception it raised has been reported as a failed frame
// or package. Inline: it stands around the making of every received record.
template <class Make>
[[gnu::always_inline]] inline std::optional<nb::object> made_or_reported(nb::handle self,
                                                                         Make&& make) {
    try {
        return make();
    } catch (nb::python_error& e) {
        report_message_failure(self, e);
    }
    return std::nullopt;
}

// Reports a frame that could not be read: the strict UTF-8 decoder's own text for a body that
// is not UTF-8, else `error`.
void report_frame_failure(nb::handle self, bool bad_utf8, std::string_view body,
                          const std::string& error);

// The route of a quote client's data callbacks: set when not None; an exception one raises is
// reported as a failed package (on_error, then the log with its traceback) and not raised.
CallbackRoute package_route(nb::handle self);

// What a run of frames reads of its client at each frame and package: `_enabled` and the data
// callbacks, each what getattr() gives at that moment. A value looked up is kept while nothing a
// lookup depends on has changed (the client's class and attribute dictionary, by their stamps in
// pycompat.h), so a callback set between two frames, by a callback or by another thread, is used
// from the next frame on, as before. Where there are no stamps (a class with its own attribute
// access or a descriptor under the name, or an interpreter without them) each read is a lookup.
class RunReads {
  public:
    explicit RunReads(nb::handle self) : self_(self) {}
    RunReads(const RunReads&) = delete;
    RunReads& operator=(const RunReads&) = delete;

    // enabled(self)
    bool enabled() {
        if (enabled_ >= 0 && stamps_hold()) return enabled_ != 0;
        return read_enabled();
    }
    // getattr(self, name)
    nb::object callback(PyObject* name) {
        if (stamps_hold())
            for (const Kept& k : kept_)
                if (k.name == name) return k.value;
        return get(name);
    }

  private:
    bool stamps_hold() const {
        return type_ && Py_TYPE(self_.ptr()) == type_ && compat::type_version(type_) == type_tag_ &&
               compat::instance_dict(self_.ptr()) == dict_.ptr() &&
               compat::instance_dict_version(dict_.ptr()) == dict_tag_;
    }
    nb::object get(PyObject* name);
    bool read_enabled();

    struct Kept {
        PyObject* name;
        nb::object value;
    };
    nb::handle self_;
    PyTypeObject* type_ = nullptr;  // the stamps: of the class, and of the attribute dictionary
    unsigned int type_tag_ = 0;
    nb::object dict_;
    std::uint64_t dict_tag_ = 0;
    std::vector<Kept> kept_;  // what was looked up under them
    int enabled_ = -1;        // enabled(self) under them, when `_enabled` is a bool; else -1
};

// Hands read frames over in arrival order: a frame of another head is skipped, one that could
// not be read is reported, and each part i < frame.*count of the others goes to
// part(frame, i), which returns false to stop. Nothing is handed over once the client has been
// closed (by a callback): that is checked before each frame and between its parts.
template <class Frame, class Part>
void dispatch_frames(nb::handle self, RunReads& reads, std::span<const Frame> frames,
                     std::size_t Frame::*count, Part part) {
    for (const Frame& frame : frames) {
        if (frame.type == Frame::Type::kOther) continue;
        if (!reads.enabled()) return;
        if (frame.type == Frame::Type::kFailed) {
            report_frame_failure(self, frame.bad_utf8, frame.body, frame.error);
            continue;
        }
        for (std::size_t i = 0; i < frame.*count; ++i) {
            if (i > 0 && !reads.enabled()) return;
            if (!part(frame, i)) return;
        }
    }
}

}  // namespace korvex::py
