// Logout, the seven error relays, the account list and the callback guard of the facade.
// Logout waits for the writes in progress on the clients' connections and for their session
// threads with the interpreter lock released (Ctrl-C ends that wait; a second logout completes
// it); a request on another thread then completes or is refused (request_view.h). A login and a
// logout of one facade take turns: a logout that comes while a login runs (from a callback or
// another thread) ends that login at its next step, seen through its LogoutWatch; a login that
// begins while a logout runs is refused at once (login.h). So a logout tears down only the logger
// and settings it found, and never waits for a login. A relay runs on the thread of the client
// that reports: the caller's thread of a client method, or a session thread.
#pragma once

#include <cstdint>

#include "py/facade/clients.h"
#include "py/facade/context.h"
#include "py/support/client/callback.h"
#include "py/support/interp/native_state.h"

namespace korvex::facade {

// The logouts of one facade: how many began since its first, and how many are running. Read
// and written with the interpreter lock held.
struct Logouts {
    std::uint64_t begun = 0;
    int running = 0;
};

inline std::shared_ptr<Logouts> logouts_of(nb::handle self) {
    return py::native_state<Logouts>(self, "_logouts", "korvex.logouts");
}

// One logout, counted as begun and running from construction, and as running no more once
// destroyed, also when a close raised. REQUIRES: the interpreter lock is held.
class LogoutTurn {
  public:
    explicit LogoutTurn(nb::handle self) : logouts_(logouts_of(self)) {
        ++logouts_->begun;
        ++logouts_->running;
    }
    LogoutTurn(const LogoutTurn&) = delete;
    LogoutTurn& operator=(const LogoutTurn&) = delete;
    ~LogoutTurn() { --logouts_->running; }

  private:
    std::shared_ptr<Logouts> logouts_;
};

// What a login knows of the facade's logouts. REQUIRES: the interpreter lock is held.
class LogoutWatch {
  public:
    explicit LogoutWatch(nb::handle self) : logouts_(logouts_of(self)), begun_(logouts_->begun) {}
    // Whether a logout began since the watch was made.
    bool seen() const { return logouts_->begun != begun_; }
    // Whether a logout is running now.
    bool running() const { return logouts_->running > 0; }

  private:
    std::shared_ptr<Logouts> logouts_;
    std::uint64_t begun_;
};

inline void logout(nb::handle self) {
    LogoutTurn turn(self);  // first: a login running meanwhile ends at its next step
    // What a login made after this point is not this logout's: that login sees the logout and
    // closes it itself.
    nb::object logger = logger_of(self);
    nb::object settings = settings_of(self);
    if (is_true(self.attr("login_status_flag"))) log(self, nb::str("logout"));
    // The trading clients close first, then the account clients, then the quote clients.
    for_each_in_close_order([&](const ClientEntry& c) { self.attr(c.attr).attr("close")(); });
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
