/*
 * For a wait tied to a client's start and a connection, reports whether the client's writes ended
 * or the connection can no longer carry or bring data. The client is checked first.
 */
#include "py/support/session/connection_tie.h"

#include "py/support/client/request_view.h"
#include "py/support/interp/errors.h"
#include "py/support/session/linkwell_keys.h"

namespace korvex::py {

ConnectionTie::ConnectionTie(nb::handle self, nb::handle socket)
    : self_(self), session_(session_of(self)), socket_(socket_key(socket)) {}

TieEnd ConnectionTie::ended() const {
    if (writes_ended(self_)) return TieEnd::kClientClosed;
    if (!still_carries(session_, socket_)) return TieEnd::kConnectionDown;
    return TieEnd::kNone;
}

TieEnd ConnectionTie::answer_ended() const {
    if (writes_ended(self_)) return TieEnd::kClientClosed;
    if (!still_brings(session_, socket_)) return TieEnd::kConnectionDown;
    return TieEnd::kNone;
}

bool ConnectionTie::ended_write(const nb::python_error& e) const {
    // Only an ordinary, non-timeout OSError counts, and only when ended() then finds the
    // connection down.
    if (!is_ordinary(e) || !e.matches(PyExc_OSError) || e.matches(PyExc_TimeoutError)) return false;
    return ended() == TieEnd::kConnectionDown;
}

}  // namespace korvex::py
