// What the application calls on a Linkwell: its socket, connect, the connect and failure steps
// on the caller's thread, the two steps of close, its callback guard and its frame sink
// (linkwell_session.h).
#include <nanobind/stl/string.h>

#include <optional>
#include <string>

#include "py/support/interp/errors.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/thread.h"
#include "py/support/linkwell/linkwell_session.h"
#include "py/support/linkwell/linkwell_socket.h"

namespace korvex::py {

nb::object Linkwell::socket() {
    own();
    auto sock = session_->socket();
    if (sock && sock->id() != socket_id_) {
        socket_ = nb::cast(LinkwellSocket{session_, sock, sock->id()});
        socket_id_ = sock->id();
    }
    return socket_;
}

void Linkwell::connect() {
    own();
    const Result<void> started = session_->connect();
    if (!started.ok()) raise_failure(started.failure());
}

void Linkwell::connect_here() {
    own();
    SignalWatch interrupted;
    {
        Unlocked unlocked;
        session_->attempt_here(interrupted.predicate());
    }
    interrupted.rethrow();
}

void Linkwell::fail_here(nb::object error) {
    own();
    Failure failure = owner_failure(error);
    SignalWatch interrupted;
    {
        Unlocked unlocked;
        session_->fail_here(failure, interrupted.predicate());
    }
    interrupted.rethrow();
}

void Linkwell::close() {
    close_begin();
    close_end();
}

void Linkwell::close_begin(bool drain) {
    own();
    socket();  // `socket` goes on naming the session's last socket, closed
    nb::object set = stop_event_.attr("set");
    call_interrupt_deferred(set);
    Unlocked unlocked;
    session_->shut(drain);
}

void Linkwell::close_end() {
    own();
    // A session thread never waits for another.
    if (session_->on_own_thread()) {
        Unlocked unlocked;
        session_->close();
        return;
    }
    // While the interpreter finalizes the threads are not waited for: the session's sockets are
    // shut, and what the threads hold goes with the process.
    if (!wait_released(
            [this](std::chrono::milliseconds slice) { return session_->wait_ended(slice); },
            {.at_exit = AtExit::kGiveUp}))
        return;
    // The native bodies have ended; also wait out the interpreter's end of those threads.
    for (nb::object t : {thread_, receive_thread_})
        if (!t.is_none()) join_thread(t);
}

nb::object Linkwell::drain_end() const {
    own();
    const std::optional<net::DrainEnd> ended = session_->drain_end();
    if (!ended) return nb::none();
    const std::string text = std::string(ended->capped ? "the server still sent at the drain's cap"
                                                       : "the server sent nothing for a second") +
                             ", with " + std::to_string(ended->unacknowledged) +
                             " written bytes not acknowledged";
    return nb::str(text.data(), text.size());
}

void Linkwell::callback(nb::handle fn, nb::args args) {
    own();
    const Result<void> called = guarded(fn, args);
    if (!called.ok()) raise_failure(called.failure());
}

void Linkwell::set_frame_sink(nb::object capsule) {
    own();
    if (capsule.is_none()) {
        sink_ = {};
        sink_capsule_ = nb::none();
        return;
    }
    auto* sink =
        static_cast<KorvexFrameSink*>(PyCapsule_GetPointer(capsule.ptr(), net::kFrameSinkCapsule));
    if (!sink) throw nb::python_error();
    sink_ = *sink;
    sink_capsule_ = std::move(capsule);
}

int Linkwell::traverse(visitproc visit, void* arg) {
    for (nb::object* o : members()) Py_VISIT(o->ptr());
    return 0;
}

void Linkwell::clear() {
    for (nb::object* o : members()) *o = nb::none();
}

std::vector<nb::object*> Linkwell::members() {
    return {&host_,
            &port_,
            &alive_interval_,
            &reconnect_interval_,
            &handshakebuffer_,
            &accepthead_,
            &thread_,
            &receive_thread_,
            &stop_event_,
            &socket_,
            &sink_capsule_,
            &on_connected,
            &on_disonnected,
            &on_alive,
            &on_message,
            &on_error};
}

}  // namespace korvex::py
