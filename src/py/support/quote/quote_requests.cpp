#include "py/support/quote/quote_requests.h"

#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/session/connection_tie.h"
#include "py/support/session/login_gate.h"

namespace korvex::py {

using namespace nb::literals;

namespace {

// Why a query made on its connection's own receive thread is not sent.
constexpr const char* kOnReceiveThread =
    "called on the connection's receive thread, which must read its answer";

// The refusal of a registration: Error.<code> told to on_error and answered (False, text).
nb::object refused_with(nb::handle self, const QuoteClientTable& t, const char* code) {
    nb::object text = error_text(t, code);
    tell_on_error(self, text);
    return nb::make_tuple(false, text);
}

// What became of a registration's frames.
enum class Frames {
    kWritten,   // written on the session's socket
    kReplayed,  // a connection is being opened: its log-in replays the lists instead
    kNoServer,  // the session never had a socket (no server to connect to)
    kDown,      // the socket's connection is down: failed, and not yet replaced
    kFailed,    // a write failed
};

// Writes `frames` on `socket`, the one the log-in gate gives a registration, unless its
// connection is down (connection_tie.h): between a failure and the next connection, nothing.
Frames write_frames(nb::handle self, nb::handle socket, const std::vector<std::string>& frames) {
    if (!socket.is_valid()) return Frames::kReplayed;
    if (socket.is_none()) return Frames::kNoServer;
    const ConnectionTie tie(self, socket);
    if (tie.ended() == TieEnd::kConnectionDown) return Frames::kDown;
    try {
        for (const std::string& frame : frames) send_on(socket, frame);
    } catch (nb::python_error& e) {
        if (!tie.ended_write(e)) throw;
        return Frames::kDown;  // the connection ended under the write
    }
    return Frames::kWritten;
}

// Whether the lists take the request: a registration once its frames are written or will be
// replayed; an unregistration whatever became of its frames, so that no later log-in replays
// what it took out.
bool lists_take(const Subscription& s, Frames frames) {
    return s.unregisters || frames == Frames::kWritten || frames == Frames::kReplayed;
}

// Writes the frames and updates the lists as one step under the client's log-in gate (so each
// registration is either in a replay or written after it). A failed write is raised once the
// lists are settled.
Frames register_in_hold(nb::handle self, const Subscription& s,
                        const std::vector<std::string>& frames) {
    GateHold gate(self, "a subscription", GateHold::kRegistration);
    nb::object socket = gate.registration_socket();
    Frames written = Frames::kFailed;
    std::optional<nb::python_error> failed;
    try {
        written = write_frames(self, socket, frames);
    } catch (nb::python_error& e) {
        failed.emplace(std::move(e));
    }
    if (lists_take(s, written)) s.keep();
    if (failed) throw *failed;
    return written;
}

// register_in_hold inside a write pass; kNoServer and kDown are answered by the caller.
Frames register_at_gate(nb::handle self, const Subscription& s,
                        const std::vector<std::string>& frames) {
    WritePass pass(self);
    try {
        return register_in_hold(self, s, frames);
    } catch (const LogInOverdue&) {
        // The log-in step of the connection being opened held the lists past the bound: the
        // registration answers as one made while it is down, and the lists stay as they were,
        // but for an unregistration, which no later log-in may replay. The lists are the
        // interpreter's objects: a replay under way reads each entry as it goes, or a copy.
        if (s.unregisters) s.keep();
        return Frames::kDown;
    }
}

// A registration that failed: told to on_error and logged as its failure line and the error's text,
// answered (False, its failure answer and that text).
nb::object subscription_failed(nb::handle self, const Subscription& s, nb::handle error) {
    const std::string m = s.strict_text ? text_utf8(error) : text_or_empty(error);
    tell_on_error(self, s.failure_line + m);
    log(self, s.failure_line + m);
    return nb::make_tuple(false, s.failure_answer + m);
}

}  // namespace

std::string request_text(nb::handle value, const char* name) {
    std::string text(utf8(value, name));
    for (unsigned char c : text)
        if (c < 0x20) {
            PyErr_Format(PyExc_ValueError, "%s holds a control character", name);
            throw nb::python_error();
        }
    return text;
}

Refusal capacity_refusal(nb::handle self, const QuoteClientTable& t, nb::handle held,
                         const char* max_key) {
    nb::object count = nb::int_(nb::len(held));
    nb::object most = nb::getattr(settings_of(self), max_key);
    const int full = PyObject_RichCompareBool(count.ptr(), most.ptr(), Py_GE);
    if (full < 0) throw nb::python_error();
    if (!full) return {};
    return refused_with(self, t, "MSG013");
}

nb::object run_query(nb::handle self, const QuoteClientTable& t, const Query& q) {
    RequestView view(self);
    nb::object response = module_name(t, q.response.c_str());
    auto result = [&](bool ok, nb::handle error, nb::handle data) {
        return response("ok"_a = ok, "error"_a = error, "data"_a = data);
    };
    auto refusal = [&](const char* name) {
        nb::object text = error_text(t, name);
        tell_on_error(self, text);
        return result(false, text, nb::none());
    };
    // A query left unanswered: its log line's end and its error text, told to on_error outside the
    // guard so that a failing on_error reaches the caller.
    std::optional<std::pair<std::string, std::string>> unanswered;
    nb::object answer = [&]() -> nb::object {
        try {
            if (!enabled(self)) return refusal("MSG011");
            log(self, q.begin());
            if (!is_true(attr(session_of(self), "connected"))) return refusal("MSG014");
            if (on_receive_thread(self)) {
                const std::string why = kOnReceiveThread;
                unanswered.emplace(" -" + why, why);
                return nb::object();
            }
            // A refusal of the query's own (its frame's), or of a connection that is down or
            // whose log-in failed: answered once its turn is given back, so that on_error may
            // query again.
            nb::object refused_frame;
            const char* refused = nullptr;
            Asked asked;
            {
                QueryTurn turn(q.name, *q.lock);
                // Taken in the turn, so that a query that waited for it writes on the connection
                // of now. A log-in under way is waited for: nothing goes ahead of its connect
                // frame.
                nb::object socket = gate_request_socket(self);
                std::string frame;
                if (!is_set(socket))
                    refused = refusal_code(self);
                else if (Refusal own = q.request(frame))
                    refused_frame = own.answer();
                else
                    asked = ask(self, q.name, *q.lock, get_attr(self, q.queue), socket, frame,
                                q.awaited);
            }
            if (refused_frame.is_valid()) return result(false, refused_frame, nb::none());
            // A connection that can no longer answer: as a query made while it is down.
            if (asked.ended == TieEnd::kConnectionDown) refused = "MSG014";
            if (refused) return refusal(refused);
            nb::object record = asked.answer;
            if (!record.is_valid()) {
                unanswered.emplace(" -timeout", "timeout");
                return nb::object();
            }
            log(self, q.answer_line(record));
            if (q.none_is_missing && record.is_none())
                return result(false, nb::str("查無資料"), nb::none());
            return result(true, nb::str(""), record);
        } catch (const ClientClosed&) {
            return refusal("MSG011");
        } catch (...) {
            nb::object failure = guarded_failure();
            const std::string text = q.tag + " -Exception " + text_utf8(failure);
            tell_on_error(self, text);
            log(self, text);
            return result(false, failure, nb::none());
        }
    }();
    if (!unanswered) return answer;
    const std::string text = q.tag + unanswered->first;
    tell_on_error(self, text);
    log(self, text);
    return result(false, to_str(unanswered->second), nb::none());
}

nb::object run_subscription(nb::handle self, const QuoteClientTable& t, const Subscription& s) {
    RequestView view(self);
    try {
        if (!enabled(self)) return not_enabled(self, t);
        const std::string label = s.label();
        log(self, label + s.begin_word);
        if (s.refusal)
            if (Refusal refused = s.refusal()) return refused.answer();
        const std::vector<std::string> frames = s.frames();
        switch (register_at_gate(self, s, frames)) {
            case Frames::kNoServer:
                return refused_with(self, t, "MSG014");
            case Frames::kDown:  // the registration's own failure, saying why
                return subscription_failed(self, s, error_text(t, "MSG014"));
            default:
                break;
        }
        log(self, label + s.end_word);
        return nb::make_tuple(true, "");
    } catch (const ClientClosed&) {
        return not_enabled(self, t);
    } catch (...) {
        return subscription_failed(self, s, guarded_failure());
    }
}

}  // namespace korvex::py
