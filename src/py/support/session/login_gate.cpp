#include "py/support/session/login_gate.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "py/support/client/client_state.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/call_refused.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/native_state.h"

namespace korvex::py {

namespace {

using Clock = std::chrono::steady_clock;
using life::LogInStep;
using life::RequestWay;

constexpr const char* kCapsule = "korvex.login_gate";
constexpr const char* kField = "_login_gate";

// The client's gate, kept in its attribute "_login_gate" (made at first use).
std::shared_ptr<LoginGate> gate_of(nb::handle self) {
    return native_state<LoginGate>(self, kField, kCapsule);
}

// Waits, with the interpreter lock released while signal handlers may run, until a request made
// in `round` on the connection `connection` no longer waits, a connection of the round other than
// it and `passed` is logged in, or `deadline` passed; the caller then asks the gate again. False
// when it gave up as the interpreter finalizes: the log-in is not waited for, and the request is
// refused.
bool wait_logged_in(LoginGate& gate, LoginGate::Key connection, LoginGate::Key passed,
                    std::uint64_t round, Clock::time_point deadline) {
    return wait_released(
        [&](std::chrono::milliseconds slice) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - Clock::now(), Clock::duration::zero()));
            return gate.life.wait_settled(connection, round, std::min(slice, left), passed) ||
                   Clock::now() >= deadline;
        },
        {.at_exit = AtExit::kGiveUp});
}

// The end of a wait for a log-in that begins now: the session's `reconnect_interval` later.
Clock::time_point log_in_deadline(nb::handle session) {
    const double most = std::clamp(nb::cast<double>(attr(session, "reconnect_interval")), 0.0, 1e9);
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(most));
}

// `gate`, refused (CallRefused naming `what`) when this thread holds it already: before the
// lock order's check, which only a take may break.
LoginGate& not_held_here(LoginGate& gate, const char* what) {
    if (gate.mu.held_here()) refuse_nested(what);
    return gate;
}

}  // namespace

GateHold::GateHold(nb::handle self, const char* what)
    : self_(self),
      pinned_(gate_of(self)),
      gate_(&not_held_here(*pinned_, what)),
      rank_(LockRank::kGate) {
    lock_interruptibly(gate_->mu, what);
}

GateHold::GateHold(nb::handle self, const char* what, ForRegistration)
    : self_(self),
      pinned_(gate_of(self)),
      gate_(&not_held_here(*pinned_, what)),
      rank_(LockRank::kGate) {
    if (gate_->mu.try_lock()) return;
    nb::object session = session_of(self);
    const Clock::time_point deadline = log_in_deadline(session);
    bool taken = false;
    wait_released(
        [&](std::chrono::milliseconds slice) NO_THREAD_SAFETY_ANALYSIS {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - Clock::now(), Clock::duration::zero()));
            taken = gate_->mu.try_lock_for(std::min(slice, left));
            return taken || Clock::now() >= deadline;
        },
        {.what = what});
    if (taken) return;
    // Held past the bound by the log-in step of a connection being opened: the registration is
    // refused. Held by another registration, whose writes are bounded, it is waited for.
    if (!gate_->life.registers_now(socket_key(attr(session, "socket")))) throw LogInOverdue();
    lock_interruptibly(gate_->mu, what);
}

GateHold::~GateHold() {
    gate_->mu.unlock();
}

nb::object GateHold::registration_socket() {
    nb::object socket = attr(session_of(self_), "socket");
    if (gate_->life.registers_now(socket_key(socket))) return socket;
    return nb::object();
}

void GateHold::defer(nb::handle socket) {
    gate_->life.owe(socket_key(socket));
}

bool GateHold::take_deferred(nb::handle socket) {
    return gate_->life.take_owed(socket_key(socket));
}

void GateHold::logged_in(nb::handle socket) {
    take_login(LogInStep::kLogInDone, socket_key(socket));
}

void GateHold::login_failed(nb::handle socket) {
    take(LogInStep::kFailed, socket_key(socket));
}

void GateHold::take(LogInStep step, LoginGate::Key key) {
    // Every state of the machine lets each of these steps go.
    life::expect(gate_->life.step(step, key), {life::Outcome::kGo});
}

bool GateHold::take_login(LogInStep step, LoginGate::Key key) {
    // kCut: the connection's failure was told since its connect (the receive thread's).
    return life::expect(gate_->life.step(step, key), {life::Outcome::kGo, life::Outcome::kCut}) ==
           life::Outcome::kGo;
}

void GateHold::failed(LoginGate::Key connection) {
    take(LogInStep::kFailed, connection);
}

void gate_new_session(nb::handle self) {
    GateHold hold(self, "a new session of the client");
    hold.take(LogInStep::kNewSession);
}

void gate_connect_asked(nb::handle self) {
    GateHold hold(self, "connect()");
    hold.take(LogInStep::kAsk, session_key(session_of(self)));
}

bool gate_login_begins(nb::handle self, nb::handle socket) {
    GateHold hold(self, "a connection's log-in");
    return hold.take_login(LogInStep::kLogInBegins, socket_key(socket));
}

bool gate_connection_ended(nb::handle self, nb::handle socket) {
    return gate_of(self)->life.ended(socket_key(socket));
}

void gate_connection_failed(nb::handle self) {
    // Read before the wait for the lock, which lets other threads run.
    const std::optional<LoginGate::Key> told = told_connection();
    const LoginGate::Key connection = told ? *told : socket_key(attr(session_of(self), "socket"));
    GateHold hold(self, "a connection's failure");
    hold.failed(connection);
}

nb::object gate_told_socket(nb::handle self) {
    nb::object socket = attr(session_of(self), "socket");
    const std::optional<LoginGate::Key> told = told_connection();
    if (told && *told != socket_key(socket)) return nb::object();
    return socket;
}

void gate_login_failed(nb::handle self, nb::handle socket) {
    GateHold hold(self, "a connection's log-in");
    hold.login_failed(socket);
}

void gate_closed(nb::handle self) {
    // A close made inside a hold of its own thread's, or while the interpreter finalizes with the
    // lock held elsewhere, goes on without this step: requests waiting for a log-in then end at
    // their limit.
    try {
        GateHold hold(self, "close()");
        hold.take(LogInStep::kRetire);
    } catch (const CallRefused&) {
    }
}

nb::object gate_request_socket(nb::handle self) {
    if (!life_of(self)->rights().wait_at_gate) return nb::object();
    std::shared_ptr<LoginGate> pinned = gate_of(self);  // the gate lives until the return
    // The lock is not taken: a log-in step holds it across its replay, whose writes are bounded
    // one frame at a time only. The machine says all a request needs, and its steps wake it.
    LoginGate& gate = not_held_here(*pinned, "a request of the client");
    nb::object session = session_of(self);
    const LoginGate::Key session_id = session_key(session);
    std::uint64_t round = 0;
    std::optional<Clock::time_point> deadline;
    // The session's socket is read anew after each wait: a request writes on the connection that
    // is the session's when its log-in has settled.
    for (;;) {
        nb::object socket = attr(session, "socket");
        const LoginGate::Key connection = socket_key(socket);
        if (!deadline) round = gate.life.round();
        switch (gate.life.request(session_id, connection, round)) {
            case RequestWay::kAtOnce:
            case RequestWay::kWrite:
                return socket;
            case RequestWay::kRefuse:
                return nb::object();
            case RequestWay::kWait:
                break;
        }
        if (!deadline)
            deadline = log_in_deadline(session);
        else if (Clock::now() >= *deadline)
            return nb::object();
        // A connection logged in now is not the session's: passed over.
        const LoginGate::Key passed = gate.life.logged_in(round);
        if (!wait_logged_in(gate, connection, passed, round, *deadline)) return nb::object();
    }
}

}  // namespace korvex::py
