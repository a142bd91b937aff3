#include "py/support/session/login_gate.h"

#include <algorithm>
#include <chrono>

#include "py/support/client/client_state.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/native_state.h"

namespace korvex::py {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCapsule = "korvex.login_gate";
constexpr const char* kField = "_login_gate";

// The client's gate, kept in its attribute "_login_gate" (made at first use).
std::shared_ptr<LoginGate> gate_of(nb::handle self) {
    return native_state<LoginGate>(self, kField, kCapsule);
}

bool same(const nb::object& held, nb::handle socket) {
    return held.is_valid() && held.is(socket);
}

// The log-in of `socket`'s connection, in the round of connects `round`, has ended one way or
// the other, or a later connect (or the close) overtook it; and whether it logged in. Pointer
// comparisons only: both run without the interpreter lock too.
bool settled(const LoginGate& gate, std::uint64_t round, nb::handle socket) REQUIRES(gate.mu) {
    return gate.round != round || same(gate.written_on, socket);
}
bool logged_in(const LoginGate& gate, std::uint64_t round, nb::handle socket) REQUIRES(gate.mu) {
    return gate.round == round && same(gate.logged_in_on, socket);
}

// Whether the log-in of `socket`'s connection succeeded, once it has settled or `deadline`
// passed: waited for with the interpreter lock released, the gate left between slices, while
// signal handlers may run.
bool wait_logged_in(LoginGate& gate, std::uint64_t round, nb::handle socket,
                    Clock::time_point deadline) EXCLUDES(gate.mu) {
    bool ok = false;
    wait_released([&](std::chrono::milliseconds slice) {
        sync::MutexLock lock(gate.mu);
        const Clock::time_point until = std::min(deadline, Clock::now() + slice);
        const bool done = gate.changed.wait_until(
            gate.mu, until, [&]() REQUIRES(gate.mu) { return settled(gate, round, socket); });
        if (!done && Clock::now() < deadline) return false;
        ok = logged_in(gate, round, socket);
        return true;
    });
    return ok;
}

}  // namespace

GateHold::GateHold(nb::handle self)
    : self_(self), kept_(gate_of(self)), gate_(kept_.get()), rank_(LockRank::kGate) {
    lock_interruptibly(gate_->mu);
}

GateHold::~GateHold() {
    gate_->mu.unlock();
}

nb::object GateHold::registration_socket() {
    nb::object socket = attr(session_of(self_), "socket");
    if (!gate_->connect_asked || same(gate_->written_on, socket)) return socket;
    return nb::object();
}

void GateHold::defer(nb::handle socket) {
    gate_->deferred = nb::borrow(socket);
}

bool GateHold::take_deferred(nb::handle socket) {
    const bool owed = same(gate_->deferred, socket);
    if (owed) gate_->deferred = nb::object();
    return owed;
}

void GateHold::logged_in(nb::handle socket) {
    gate_->written_on = nb::borrow(socket);
    gate_->logged_in_on = nb::borrow(socket);
    gate_->changed.notify_all();
}

void GateHold::login_failed(nb::handle socket) {
    if (same(gate_->logged_in_on, socket)) return;
    gate_->written_on = nb::borrow(socket);
    gate_->changed.notify_all();
}

void GateHold::forget(bool connect_asked) {
    gate_->connect_asked = connect_asked;
    ++gate_->round;
    gate_->written_on = nb::object();
    gate_->logged_in_on = nb::object();
    gate_->deferred = nb::object();
    gate_->changed.notify_all();
}

void GateHold::connect_asked(nb::handle session) {
    forget(true);
    gate_->session = session.ptr();
}

void GateHold::failed() {
    gate_->written_on = attr(session_of(self_), "socket");
    gate_->changed.notify_all();
}

void gate_new_session(nb::handle self) {
    GateHold hold(self);
    hold.forget(false);
}

void gate_connect_asked(nb::handle self) {
    GateHold hold(self);
    hold.connect_asked(session_of(self));
}

void gate_connection_failed(nb::handle self) {
    GateHold hold(self);
    hold.failed();
}

void gate_login_failed(nb::handle self, nb::handle socket) {
    GateHold hold(self);
    hold.login_failed(socket);
}

void gate_closed(nb::handle self) {
    GateHold hold(self);
    hold.forget(false);
}

nb::object gate_request_socket(nb::handle self) {
    if (!life_of(self)->rights().wait_at_gate) return nb::object();
    std::shared_ptr<LoginGate> kept = gate_of(self);
    LoginGate& gate = *kept;
    RankedHold rank(LockRank::kGate);
    lock_interruptibly(gate.mu);
    sync::MutexLock lock(gate.mu, std::adopt_lock);
    nb::object session = session_of(self);
    nb::object socket = attr(session, "socket");
    // A session the gate saw no connect asked of (one put in its place) is written on at once.
    if (!gate.connect_asked || session.ptr() != gate.session) return socket;
    const std::uint64_t round = gate.round;
    if (settled(gate, round, socket)) return logged_in(gate, round, socket) ? socket : nb::object();
    const double most = std::clamp(nb::cast<double>(attr(session, "reconnect_interval")), 0.0, 1e9);
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(most));
    lock.unlock();
    return wait_logged_in(gate, round, socket, deadline) ? socket : nb::object();
}

}  // namespace korvex::py
