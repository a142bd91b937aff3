#include "py/support/login_gate.h"

#include "py/support/client_state.h"
#include "py/support/native_state.h"

namespace korvex::py {

struct LoginGate {
    std::mutex mu;
    // Guarded by mu; touched with the interpreter lock held.
    bool connect_asked = false;
    // The socket registrations are written on at once: the logged-in connection's or a failed
    // one's (none: there was no socket); null while a connection is being opened.
    nb::object written_on;
    nb::object deferred;  // the socket whose log-in owes a deferred registration, or null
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

}  // namespace

GateHold::GateHold(nb::handle self)
    : self_(self), gate_(gate_of(self)), lock_(gate_->mu, std::defer_lock) {
    nb::gil_scoped_release unlocked;
    lock_.lock();
}

GateHold::~GateHold() = default;

nb::object GateHold::registration_socket() {
    nb::object socket = nb::getattr(session_of(self_), "socket");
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
}

void GateHold::forget(bool connect_asked) {
    gate_->connect_asked = connect_asked;
    gate_->written_on = nb::object();
    gate_->deferred = nb::object();
}

void GateHold::failed() {
    gate_->written_on = nb::getattr(session_of(self_), "socket");
}

void gate_new_session(nb::handle self) {
    GateHold(self).forget(false);
}

void gate_connect_asked(nb::handle self) {
    GateHold(self).forget(true);
}

void gate_connection_failed(nb::handle self) {
    GateHold(self).failed();
}

}  // namespace korvex::py
