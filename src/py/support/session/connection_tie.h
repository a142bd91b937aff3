// What a wait for something a TCP client's connection brings (a query's answer) is tied to: the
// start of the client the request was made for (its writes, request_view.h) and the connection
// the request was written on (its socket, core/life/connection_life.h). The wait asks between its
// slices, and ends as soon as either can no longer bring what it waits for: the client closed (or
// started again), or the connection failed or was replaced. A connection whose end was seen is
// down for writes at once, and for waits once what it received before was handed over (before
// the owner is told of the failure). Asked with the interpreter lock held, on the request's
// thread, inside its RequestView.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

namespace korvex::py {

namespace nb = nanobind;

// Thrown by a request's write whose connection ended under it (ConnectionTie::ended_write): the
// request answers as one made while the connection is down.
struct ConnectionDown {};

enum class TieEnd {
    kNone,            // both still bring it
    kClientClosed,    // the client's close (or a second start) ended the request's writes
    kConnectionDown,  // the connection failed, or the session replaced it
};

class ConnectionTie {
  public:
    // Tied to `self`'s start of this thread's view and to `socket`'s connection of its session.
    ConnectionTie(nb::handle self, nb::handle socket);

    // Why nothing can be written for the wait any more; kNone while it can.
    TieEnd ended() const;
    // Why what the wait is for can no longer come; kNone while it can.
    TieEnd answer_ended() const;
    // A write on the connection raised `e` because the connection ended (not the client's close,
    // nor a send that timed out): the request answers as one made while it is down.
    bool ended_write(const nb::python_error& e) const;

  private:
    nb::handle self_;
    nb::object session_;
    std::uint64_t socket_;
};

}  // namespace korvex::py
