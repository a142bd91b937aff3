// The log-in of a TCP client's connection, and the registrations that must follow it: quote
// subscriptions and the trading clients' report subscriptions. A connection is logged in once
// the log-in step has written its connect frame and the replay after it. While a connection is
// being opened (from the client's connect, or the session's next attempt after a failure, to its
// log-in) a registration is only recorded, and the log-in step sends it after the connect frame.
// At any other time it is written on the session's socket at once: the logged-in connection's,
// or a failed one's (the write then fails, as it does with no socket before the first connect).
//
// One lock per client orders the two: the log-in step holds it from its connect frame to its
// last replayed frame, a registration from its choice to the update of its list. So each
// registration is either in a replay or written after it: never ahead of the connect frame,
// never twice. The lock is waited for with the interpreter lock released; no application
// callback runs while it is held.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <mutex>

namespace korvex::py {

namespace nb = nanobind;

struct LoginGate;

// Holds the client's lock while one registration or one log-in runs.
class GateHold {
  public:
    explicit GateHold(nb::handle self);
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;
    ~GateHold();

    // The socket a registration is written on: the session's socket, unless a connection is
    // being opened; then a null object, and the registration is only recorded.
    nb::object registration_socket();
    // A registration that only the log-in step of `socket`'s connection may send: it is held
    // until then (the trading clients' report subscriptions).
    void defer(nb::handle socket);
    // True once, for the connection of `socket`, when a registration waits for its log-in.
    bool take_deferred(nb::handle socket);
    // The log-in step has written the connect frame and the replay on `socket`.
    void logged_in(nb::handle socket);
    // No connection is logged in any more; `connect_asked`: the session was asked to connect.
    void forget(bool connect_asked);
    // The session's current connection or attempt failed.
    void failed();

  private:
    nb::handle self_;
    std::shared_ptr<LoginGate> gate_;
    std::unique_lock<std::mutex> lock_;
};

// A new session: no connect asked for yet, nothing logged in.
void gate_new_session(nb::handle self);
// The session is asked to connect: registrations are recorded until the next log-in.
void gate_connect_asked(nb::handle self);
// The session's connection (or attempt) failed: until the session replaces its socket,
// registrations are written on it, and fail.
void gate_connection_failed(nb::handle self);

}  // namespace korvex::py
