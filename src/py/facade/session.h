// Logout, the seven error relays, the account list and the callback guard of the facade.
// Logout waits for the writes in progress on the clients' connections and for their session
// threads with the interpreter lock released (Ctrl-C ends that wait; a second logout completes
// it); a request on another thread then completes or is refused (request_view.h). A logout may
// also come while a login runs (from a callback or another thread): the login sees it through
// its LogoutWatch and ends (login.h). A relay runs on the thread of the client that reports: the
// caller's thread of a client method, or a session thread.
#pragma once

#include <cstdint>

#include "py/facade/clients.h"
#include "py/facade/context.h"
#include "py/support/client/callback.h"
#include "py/support/interp/native_state.h"

namespace korvex::facade {

// The logouts of one facade, counted from its first. Read and written with the interpreter
// lock held.
struct LogoutCount {
    std::uint64_t value = 0;
};

inline std::shared_ptr<LogoutCount> logout_count(nb::handle self) {
    return py::native_state<LogoutCount>(self, "_logouts", "korvex.logouts");
}

// Whether a logout began since the watch was made. REQUIRES: the interpreter lock is held.
class LogoutWatch {
  public:
    explicit LogoutWatch(nb::handle self) : count_(logout_count(self)), begun_(count_->value) {}
    bool seen() const { return count_->value != begun_; }

  private:
    std::shared_ptr<LogoutCount> count_;
    std::uint64_t begun_;
};

inline void logout(nb::handle self) {
    ++logout_count(self)->value;  // first: a login running meanwhile ends at its next step
    if (is_true(self.attr("login_status_flag"))) log(self, nb::str("logout"));
    // The trading clients close first, then the account clients, then the quote clients.
    for_each_in_close_order([&](const ClientEntry& c) { self.attr(c.attr).attr("close")(); });
    nb::object logger = logger_of(self);
    if (is_true(logger)) logger.attr("close")();
    self.attr("login_status_flag") = nb::bool_(false);
    set_state(self, &N::settings, nb::none());
    set_state(self, &N::logger, nb::none());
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
