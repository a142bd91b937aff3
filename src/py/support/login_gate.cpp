#include "py/support/login_gate.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "py/support/client_state.h"
#include "py/support/interrupt.h"
#include "py/support/native_state.h"
#include "py/support/pyops.h"

namespace korvex::py {

struct LoginGate {
    std::timed_mutex mu;
    std::condition_variable_any changed;  // a log-in ended (or failed), or a connect was asked
    // Guarded by mu; changed with the interpreter lock held.
    bool connect_asked = false;
    std::uint64_t round = 0;            // counts the connects asked for
    const PyObject* session = nullptr;  // the session they were asked of (identity only)
    // The socket registrations are written on at once: the logged-in connection's or a failed
    // one's (none: there was no socket); null while a connection is being opened.
    nb::object written_on;
    nb::object logged_in_on;  // the socket whose log-in finished, or null
    nb::object deferred;      // the socket whose log-in owes a deferred registration, or null
};

namespace {

constexpr const char* kCapsule = "korvex.login_gate";
constexpr const char* kField = "_login_gate";

// The client's gate, kept in its attribute "_login_gate" (made at first use).
std::shared_ptr<LoginGate> gate_of(nb::handle self) {
    return native_state<LoginGate>(self, kField, kCapsule);
}

bool same(const nb::object& held, nb::handle socket) {
    return held.is_valid() && held.is(socket);
}

// Takes the gate; the interpreter lock is released only when another thread holds it, and
// then Ctrl-C ends the wait on the main thread.
void take(std::unique_lock<std::timed_mutex>& lock) {
    if (lock.try_lock()) return;
    wait_released([&](std::chrono::milliseconds slice) { return lock.try_lock_for(slice); });
}

}  // namespace

GateHold::GateHold(nb::handle self)
    : self_(self), gate_(gate_of(self)), rank_(LockRank::kGate), lock_(gate_->mu, std::defer_lock) {
    take(lock_);
}

GateHold::~GateHold() = default;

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

void GateHold::failed() {
    gate_->written_on = attr(session_of(self_), "socket");
    gate_->changed.notify_all();
}

void gate_new_session(nb::handle self) {
    GateHold(self).forget(false);
}

void gate_connect_asked(nb::handle self) {
    GateHold hold(self);
    hold.forget(true);
    gate_of(self)->session = session_of(self).ptr();
}

void gate_connection_failed(nb::handle self) {
    GateHold(self).failed();
}

void gate_login_failed(nb::handle self, nb::handle socket) {
    GateHold(self).login_failed(socket);
}

void gate_closed(nb::handle self) {
    GateHold(self).forget(false);
}

nb::object gate_request_socket(nb::handle self) {
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<LoginGate> gate = gate_of(self);
    RankedHold rank(LockRank::kGate);
    std::unique_lock lock(gate->mu, std::defer_lock);
    take(lock);
    nb::object session = session_of(self);
    nb::object socket = attr(session, "socket");
    // A session the gate saw no connect asked of (one put in its place) is written on at once.
    if (!gate->connect_asked || session.ptr() != gate->session) return socket;
    const std::uint64_t round = gate->round;
    // Pointer comparisons only: this runs without the interpreter lock too.
    auto settled = [&] { return gate->round != round || same(gate->written_on, socket); };
    if (!settled()) {
        const double most =
            std::clamp(nb::cast<double>(attr(session, "reconnect_interval")), 0.0, 1e9);
        const Clock::time_point deadline =
            Clock::now() +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(most));
        // The gate is left between slices, while signal handlers may run.
        wait_released([&](std::chrono::milliseconds slice) {
            if (!lock.owns_lock()) lock.lock();
            const Clock::time_point until = std::min(deadline, Clock::now() + slice);
            if (gate->changed.wait_until(lock, until, settled) || Clock::now() >= deadline)
                return true;
            lock.unlock();
            return false;
        });
    }
    if (gate->round == round && same(gate->logged_in_on, socket)) return socket;
    return nb::object();
}

}  // namespace korvex::py
