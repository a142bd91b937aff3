// Korvex.login: address check, logger and web-API client, the refusals in their fixed order,
// "/login", the settings, the entitlement and certificate checks, the catalogues, wiring and
// starting the seven clients, and the version notice. Every outcome is a LoginResponse.
// Runs on the caller's thread: web requests, the certificate signature and the clients' starts
// release the interpreter lock while they wait, and Ctrl-C ends a request's wait; on_error and
// the relays it reaches run on the caller's thread during login.
// A logout meanwhile (from a callback, on_connected of a client just started, or another
// thread) cuts the login: the web request or other wait it is in ends at once (the login's
// thread is a cut scope, interp/cut_scope.h), and it ends at its next step: what it started is
// closed and it returns a refusal. So login logs through the logger it made, which a logout
// closes but never takes away. A login that begins while another login or a logout runs is
// refused at once, before it makes anything (the facade's lifecycle says which: life.h): it never
// waits, so it cannot wait for a logout that waits for its thread (a login from a callback on a
// session thread, or from a close).
// The login path as a whole is told in the README ("Four paths through the code").
#pragma once

#include "py/facade/context.h"

namespace korvex::facade {

// Korvex.login: a LoginResponse, ok with an empty text or the update notice, or refused with the
// refusal's text or the exception that ended the login.
nb::object login(nb::handle self, nb::handle url, nb::handle userid, nb::handle password,
                 nb::handle ca_path, nb::handle ca_password);

}  // namespace korvex::facade
