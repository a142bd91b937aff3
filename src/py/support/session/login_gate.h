// The log-in of a TCP client's connection, and what must follow it: quote subscriptions and the
// trading clients' report subscriptions (registrations), and orders, amendments and snapshot
// queries (requests). A connection is logged in once the log-in step has written its connect
// frame and the replay after it. While a connection is being opened (from the client's connect,
// or the session's next attempt after a failure, to its log-in) a registration is only recorded,
// and the log-in step sends it after the connect frame; a request waits for the log-in (bounded)
// and is then written on the logged-in connection, or refused when that log-in failed. At any
// other time a registration is written on the session's socket at once: the logged-in
// connection's, or a failed one's (the write then fails, as it does with no socket before the
// first connect).
//
// One lock per client orders them: the log-in step holds it from its connect frame to its last
// replayed frame, a registration from its choice to the update of its list. So each registration
// is either in a replay or written after it, never twice, and nothing is written ahead of the
// connect frame. A request never takes it: it asks the machine, whose steps wake it. The lock is
// waited for with the interpreter lock released; every wait for it on the interpreter's main
// thread is ended by Ctrl-C (KeyboardInterrupt), like the wait for the write lock. A log-in step
// holds it as long as its replay takes (each frame bounded by `reconnect_interval`, the replay
// not), so a registration that finds a log-in under way waits for the lock at most the session's
// `reconnect_interval`, as a request waits for the log-in, and is then refused. Lock order: this
// lock before a trading client's write lock (order_writer.h), never the other way: the log-in step
// and an acknowledgement write report subscriptions under both; a request takes the write lock
// only (it writes on the socket the gate gave it, so a later connection never sees its frame);
// lock_order.h checks the order in debug builds.
//
// No application callback (on_connected, on_error, ...) runs while the lock is held, and nothing
// is logged. What the application may have put in place of the client's own objects does run
// under it: a property of its settings object, the session's attributes and its socket's
// `sendall`, the subscription lists and what they hold, a trading client's order protocol object
// (`getseq`) and its module's `ServiceSpec`. Such code (or a signal handler or a finalizer run
// there) that makes a registration, a request, a connect or a close of the same client is refused
// at once (CallRefused): the lock is not re-entrant, and the thread would wait for itself.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "core/life/log_in_life.h"
#include "core/sync/holder.h"
#include "py/support/session/linkwell_keys.h"
#include "py/support/session/lock_order.h"

namespace korvex::py {

namespace nb = nanobind;

// The log-in of one client's connections: its machine (core/life/log_in_life.h), which knows
// a session by its number and a connection by its socket's id (linkwell_keys.h); and the client's
// lock, which orders registrations and log-ins.
struct LoginGate {
    using Key = life::LogInLife::Key;

    sync::HeldTimedMutex mu;
    life::LogInLife life;
};

// Thrown by a registration's GateHold when the log-in step of the connection being opened held
// the lock past the registration's bound: nothing is held, and the registration is refused as one
// made while the connection is down.
struct LogInOverdue {};

// Holds the client's lock while one registration or one log-in runs.
class SCOPED_CAPABILITY GateHold {
  public:
    struct ForRegistration {};
    static constexpr ForRegistration kRegistration{};

    // Takes the lock, waiting with the interpreter lock released while another thread holds
    // it; Ctrl-C ends the wait (raised). Refused at once (CallRefused naming `what`) on the
    // thread that holds it, and while the interpreter finalizes when another thread does.
    explicit GateHold(nb::handle self, const char* what) ACQUIRE(gate_->mu);
    // A registration's take, as above, but its wait ends at the session's `reconnect_interval`:
    // then LogInOverdue is thrown when a connection is still being opened (its log-in step holds
    // the lock), else it waits on as above (another registration, whose writes are bounded, holds
    // it).
    GateHold(nb::handle self, const char* what, ForRegistration) ACQUIRE(gate_->mu);
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    ~GateHold() RELEASE();

    // The socket a registration is written on: the session's socket, unless a connection is
    // being opened; then a null object, and the registration is only recorded.
    nb::object registration_socket() REQUIRES(gate_->mu);
    // A registration that only the log-in step of `socket`'s connection may send: it is held
    // until then (the trading clients' report subscriptions).
    void defer(nb::handle socket) REQUIRES(gate_->mu);
    // True once, for the connection of `socket`, when a registration waits for its log-in.
    bool take_deferred(nb::handle socket) REQUIRES(gate_->mu);
    // The log-in step has written the connect frame and the replay on `socket` (nothing changes
    // when its connection has ended meanwhile: its failure was told).
    void logged_in(nb::handle socket) REQUIRES(gate_->mu);
    // The log-in step on `socket` failed: the connection is of no use.
    void login_failed(nb::handle socket) REQUIRES(gate_->mu);
    // Takes `step` of `key`: a session's for kAsk, a connection's for the connection steps, none
    // for a new session and the client's close.
    void take(life::LogInStep step, LoginGate::Key key = 0) REQUIRES(gate_->mu);
    // Takes a log-in step of the connection `key`: false when that connection has ended, and its
    // log-in is cut.
    bool take_login(life::LogInStep step, LoginGate::Key key) REQUIRES(gate_->mu);
    // The connection (or attempt) `connection` failed.
    void failed(LoginGate::Key connection) REQUIRES(gate_->mu);

  private:
    nb::handle self_;
    std::shared_ptr<LoginGate> pinned_;  // the gate lives as long as the hold
    LoginGate* gate_;
    RankedHold rank_;
};

// A new session: no connect asked for yet, nothing logged in.
void gate_new_session(nb::handle self);
// The session is asked to connect: registrations are recorded until the next log-in.
void gate_connect_asked(nb::handle self);
// The log-in step of the connection of `socket` begins: false when that connection has ended
// already (its failure was told), and nothing is to be written on it.
bool gate_login_begins(nb::handle self, nb::handle socket);
// The connection of `socket` has ended (its failure was told): it is not announced as connected.
bool gate_connection_ended(nb::handle self, nb::handle socket);
// The connection (or attempt) whose end the session tells failed: until the session replaces its
// socket, registrations are written on it, and fail. Of the connection the thread's Linkwell
// names (told_connection(), linkwell_keys.h), else of the session's socket.
void gate_connection_failed(nb::handle self);
// The socket of the connection whose connected event the thread's Linkwell tells, while the
// session still holds it: the session's socket; a null object once the session has replaced it
// (its log-in is then never begun). Outside such an event, the session's socket.
nb::object gate_told_socket(nb::handle self);
// The log-in step on `socket` failed: requests waiting for it are refused.
void gate_login_failed(nb::handle self, nb::handle socket);
// The client's close has begun: requests waiting for a log-in stop waiting.
void gate_closed(nb::handle self);

// The socket a request (an order, an amendment, a snapshot query) is written on: the logged-in
// connection's. While the log-in step of the session's connection is under way it waits for
// it, at most the session's `reconnect_interval` seconds from its first look, with the
// interpreter lock released (Ctrl-C ends the wait on the main thread, raised); the steps of the
// machine wake it, never the client's lock, which it does not take. A null object when that log-in
// failed, did not finish in time or was overtaken by a new connect or by the client's close, and at
// once while the client is not up (its lifecycle says whether a request may wait here). Without a
// connect asked for (the session driven directly), the session's socket, none before its first
// attempt.
nb::object gate_request_socket(nb::handle self);

}  // namespace korvex::py
