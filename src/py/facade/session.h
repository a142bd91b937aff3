// Logout, the seven error relays, the account list and the callback guard of the facade.
// Logout shuts every client's connection first, in the clients' close order, and then waits for
// them together (close_batch.h): the writes in progress, the session threads and each
// connection's drain, with the interpreter lock released (Ctrl-C ends that wait; a second logout
// completes it); a request on another thread then completes or is refused (request_view.h).
// Logins and logouts of one facade ask its lifecycle (core/life/facade_life.h), never waiting: a
// logout that comes while a login runs (from a callback or another thread) cuts that login, which
// sees it at its next step; a login that begins while another login or a logout runs is refused
// at once (login.h). So a logout tears down only the logger and settings it found, and never
// waits for a login. A relay runs on the thread of the client that reports: the caller's thread
// of a client method, or a session thread.
#pragma once

#include <memory>

#include "core/life/facade_life.h"
#include "py/facade/clients.h"
#include "py/facade/context.h"
#include "py/support/client/callback.h"
#include "py/support/interp/native_state.h"
#include "py/support/session/close_batch.h"

namespace korvex::facade {

// The facade's lifecycle, made at first use. REQUIRES: the interpreter lock is held.
inline std::shared_ptr<life::FacadeLife> life_of(nb::handle self) {
    return py::native_state<life::FacadeLife>(self, "_lifecycle", "korvex.facade_lifecycle");
}

// One logout, from construction to destruction, also when a close raised.
class LogoutTurn {
  public:
    explicit LogoutTurn(nb::handle self) : life_(life_of(self)) {
        (void)life_->step(life::FacadeStep::kLogout);
    }
    LogoutTurn(const LogoutTurn&) = delete;
    LogoutTurn& operator=(const LogoutTurn&) = delete;
    ~LogoutTurn() { (void)life_->step(life::FacadeStep::kLogoutDone); }

  private:
    std::shared_ptr<life::FacadeLife> life_;
};

inline void logout(nb::handle self) {
    LogoutTurn turn(self);  // first: a login running meanwhile ends at its next step
    // What a login made after this point is not this logout's: that login sees the logout and
    // closes it itself.
    nb::object logger = logger_of(self);
    nb::object settings = settings_of(self);
    if (is_true(self.attr("login_status_flag"))) log(self, nb::str("logout"));
    // The trading clients close first, then the account clients, then the quote clients; their
    // connections drain together.
    {
        py::CloseBatch batch;
        for_each_in_close_order([&](const ClientEntry& c) { self.attr(c.attr).attr("close")(); });
        batch.finish();
    }
    if (is_true(logger)) logger.attr("close")();
    self.attr("login_status_flag") = nb::bool_(false);
    if (settings_of(self).is(settings)) set_state(self, &N::settings, nb::none());
    if (logger_of(self).is(logger)) set_state(self, &N::logger, nb::none());
    // Keys kept for signing go with the session.
    nb::module_::import_("korvex.core.sign").attr("clear_key_cache")();
}

// A client's reports, marked with the relay's name, go to the facade's log and on_error.
inline void relay(nb::handle self, const char* prefix, nb::handle error) {
    nb::str text = prefixed(prefix, error);
    log_if_logger(self, text);
    notify(self, text);
}

inline nb::object get_accounts(nb::handle self) {
    if (!is_true(self.attr("login_status_flag"))) return nb::none();
    nb::object settings = settings_of(self);
    if (!is_true(settings)) return nb::none();
    return nb::list(settings.attr("accounts").attr("keys")());
}

// Calls an application callback; its failure is logged, or reported to the interpreter's
// unraisable hook while the facade has no logger, and never passed on.
inline void call_callback(nb::handle self, nb::handle callback, nb::args args) {
    py::route_callback({.set_when = py::SetWhen::kTruthy,
                        .error_to = py::ErrorTo::kLogOrUnraisable,
                        .owner = self,
                        .prefix = "_callback ",
                        .where = "Korvex._callback"},
                       callback, args);
}

}  // namespace korvex::facade
