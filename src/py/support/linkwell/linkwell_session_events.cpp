// The core session's events, as a Linkwell makes them callbacks: on the session's threads, each
// with the interpreter lock taken for it, and nothing after a later connect() or close() made
// the link stale (linkwell_session.h). The session's threads are the interpreter's own threads.
#include <memory>
#include <optional>

#include "py/support/interp/errors.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/thread.h"
#include "py/support/interp/thread_record.h"
#include "py/support/linkwell/linkwell_session.h"
#include "py/support/session/linkwell_keys.h"

namespace korvex::py {

namespace {

// The texts passed to the callbacks; "disonnected" is a published spelling: keep.
struct Texts {
    nb::object connected = nb::str("recv connected");
    nb::object disconnected = nb::str("disonnected");
    nb::object alive = nb::str("recv alive");
};

const Texts& texts() {
    static constinit MadeOnce<const Texts> t{[] { return std::make_unique<const Texts>(); }};
    return *t;
}

// While a failure is being told there is nowhere left to send an error of on_error.
void pass_escaped(const Result<void>& escaped) {
    if (!escaped.ok()) pass_unraisable(failure_exception(escaped.failure()), "Linkwell on_error");
}

}  // namespace

Result<void> Linkwell::connected(net::Link link) {
    Locked locked;
    if (!session_->live(link)) return {};
    return back_to_session(told_of(link.socket_id, on_connected, texts().connected));
}

Result<void> Linkwell::frames(net::Link link, std::span<const net::FrameRef> batch) {
    Locked locked;
    return back_to_session(hand_over(link, batch));
}

Result<void> Linkwell::hand_over(net::Link link, std::span<const net::FrameRef> batch) {
    std::vector<KorvexFrameView> run;
    for (const net::FrameRef& frame : batch) {
        if (!session_->live(link)) return {};
        if (frame.heartbeat) {
            Result<void> handed = hand_to_sink(run);
            if (!handed.ok()) return handed;
            Result<void> called = guarded(on_alive, texts().alive);
            if (!called.ok()) return called;
        } else if (sink_.deliver) {
            run.push_back({frame.data, frame.size});
        } else if (counts_as_set(on_message, route().set_when)) {
            nb::bytes bytes(frame.data, frame.size);
            Result<void> called = guarded(on_message, bytes);
            if (!called.ok()) return called;
        }
    }
    if (!session_->live(link)) return {};
    return hand_to_sink(run);
}

void Linkwell::failed(net::Link link, std::uint64_t held, const Failure& failure) {
    Locked locked;
    if (!session_->live(link)) return;
    pass_escaped(back_to_session(guarded(on_error, failure_exception(failure))));
    // on_error may have connected again: the failure then ends nothing of the new connection.
    if (!session_->mark_disconnected(held) || !session_->live(link)) return;
    pass_escaped(back_to_session(told_of(held, on_disonnected, texts().disconnected)));
}

Result<void> Linkwell::told_of(std::uint64_t connection, nb::handle fn, nb::handle text) {
    std::optional<ThreadScope> told;
    try {
        told.emplace(kToldConnectionKey, nb::int_(connection));
    } catch (...) {
        return handled_failure();
    }
    return guarded(fn, text);
}

Result<void> Linkwell::start_thread(net::ThreadKind kind, std::function<void()> body) {
    Locked locked;
    const bool receive = kind == net::ThreadKind::kReceive;
    try {
        // The thread keeps this object (and so the session) alive while it runs. It is this
        // object's before it starts: a close waits for it also when its start raised.
        nb::object& thread = receive ? receive_thread_ : thread_;
        start_new_thread(thread, receive ? "linkwell-receive" : "linkwell-connect", std::move(body),
                         nb::find(this));
    } catch (...) {
        return back_to_session(handled_failure());
    }
    return back_to_session(Result<void>{});
}

Result<void> Linkwell::hand_to_sink(std::vector<KorvexFrameView>& run) {
    if (run.empty()) return {};
    const int rc = sink_.deliver(sink_.context, run.data(), run.size());
    run.clear();
    if (rc == 0) return {};
    nb::object error;
    if (PyErr_Occurred()) {
        nb::python_error e;
        error = compat::exception_of(e);
    } else {
        error = checked(
            PyObject_CallFunction(PyExc_SystemError, "s", "frame sink failed without an error"));
    }
    try {
        route_error(route(), error);
    } catch (...) {
        return handled_failure();
    }
    return {};
}

}  // namespace korvex::py
