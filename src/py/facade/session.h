// Logout, the seven error relays, the account list and the callback guard of the facade.
// Logout shuts every client's session first, in the clients' close order, and then waits for
// them together (close_batch.h): the writes in progress, the session threads and each
// connection's drain, with the interpreter lock released (Ctrl-C ends that wait; a second logout
// completes it); a request on another thread then completes or is refused (request_view.h).
// Logins and logouts of one facade take their steps in its lifecycle (life.h): a logout that
// comes while a login runs (from a callback or another thread) cuts that login, whose waits end
// at once and which sees the cut at its next step; a login that begins while another login or a
// logout runs is refused at once (login.h). So a logout tears down only the logger and settings
// it found. Once done, a logout on another thread than the cut login's waits for that login to
// end (it never holds anything the login waits for); one on the login's thread (its callbacks)
// or on a client's session thread does not. A relay runs on the thread of the client that
// tells: the caller's thread of a client method, or a session thread.
#pragma once

#include "py/facade/context.h"

namespace korvex::facade {

// Korvex.logout.
void logout(nb::handle self);

// A client's error texts, marked with the relay's name (`prefix`), go to the facade's log and
// on_error.
void relay(nb::handle self, const char* prefix, nb::handle error);

// Korvex.get_accounts: the account numbers of the login, none while logged out.
nb::object get_accounts(nb::handle self);

// Korvex._callback: calls an application callback; its failure is logged, or passed to the
// interpreter's unraisable hook while the facade has no logger, and never passed on.
void call_callback(nb::handle self, nb::handle callback, nb::args args);

}  // namespace korvex::facade
