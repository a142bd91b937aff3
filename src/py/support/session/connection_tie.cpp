#include "py/support/session/connection_tie.h"

#include "py/support/client/request_view.h"
#include "py/support/session/linkwell_keys.h"

namespace korvex::py {

ConnectionTie::ConnectionTie(nb::handle self, nb::handle socket)
    : self_(self), session_(session_of(self)), socket_(socket_key(socket)) {}

TieEnd ConnectionTie::ended() const {
    if (writes_ended(self_)) return TieEnd::kClientClosed;
    if (!still_carries(session_, socket_)) return TieEnd::kConnectionDown;
    return TieEnd::kNone;
}

}  // namespace korvex::py
