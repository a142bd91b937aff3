// Logout, the relays, the account list and the callback guard (session.h).
#include "py/facade/session.h"

#include <chrono>
#include <memory>
#include <optional>

#include "core/life/facade_life.h"
#include "py/facade/clients.h"
#include "py/facade/life.h"
#include "py/support/client/callback.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interrupt.h"
#include "py/support/session/close_batch.h"
#include "py/support/session/session_client.h"

namespace korvex::facade {

namespace {

// One logout, from construction to destruction: done() once it has closed the clients, which
// logs the facade out; a logout that raised before (a client's close failed) ends failed.
class LogoutTurn {
  public:
    explicit LogoutTurn(nb::handle self)
        : self_(self), life_(life_of(self)), was_in_(life_->logged_in()) {
        // A logout begins from every state.
        life::expect(life_->step(life::FacadeStep::kLogout), {life::Outcome::kGo});
    }
    LogoutTurn(const LogoutTurn&) = delete;
    LogoutTurn& operator=(const LogoutTurn&) = delete;
    ~LogoutTurn() {
        if (!done_) take_last_step(self_, *life_, life::FacadeStep::kLogoutFailed);
    }

    // The facade was logged in when the logout began.
    bool was_in() const { return was_in_; }
    void done() {
        done_ = true;
        // This logout is under way: the machine is logging out.
        life::expect(take_step(self_, *life_, life::FacadeStep::kLogoutDone), {life::Outcome::kGo});
    }

  private:
    nb::handle self_;
    std::shared_ptr<life::FacadeLife> life_;
    bool was_in_;
    bool done_ = false;
};

// True on a session thread of one of the facade's clients: a login under way may wait for it
// (closing that client's earlier session).
bool on_a_session_thread(nb::handle self) {
    for (const ClientEntry& c : kClients)
        if (c.family != Family::kAccount && !py::off_session_threads(self.attr(c.attr))())
            return true;
    return false;
}

// A logout that cut a login on another thread returns once that login has ended (it ends at
// once: its waits watch the cut), so that a login made next meets nothing of it. The login's own
// thread, and the session threads it may wait for, do not wait.
void wait_for_cut_login(nb::handle self) {
    std::shared_ptr<life::FacadeLife> life = life_of(self);
    if (!life->cut_login_elsewhere() || on_a_session_thread(self)) return;
    py::wait_released(
        [&](std::chrono::milliseconds slice) { return life->wait_login_ended(slice); },
        {.at_exit = py::AtExit::kGiveUp});
}

}  // namespace

void logout(nb::handle self) {
    {
        LogoutTurn turn(self);  // first: a login running meanwhile ends at its next step
        // What a login made after this point is not this logout's: that login sees the logout
        // and closes it itself.
        nb::object logger = logger_of(self);
        nb::object settings = settings_of(self);
        if (turn.was_in()) log(self, nb::str("logout"));
        // The trading clients close first, then the account clients, then the quote clients;
        // their connections drain together.
        {
            py::CloseBatch batch;
            for_each_in_close_order(
                [&](const ClientEntry& c) { self.attr(c.attr).attr("close")(); });
            batch.complete();
        }
        if (is_true(logger)) logger.attr("close")();
        turn.done();
        if (settings_of(self).is(settings)) set_state(self, &N::settings, nb::none());
        if (logger_of(self).is(logger)) set_state(self, &N::logger, nb::none());
        // Keys kept for signing go with the session.
        korvex::py::imported("korvex.core.sign").attr("clear_key_cache")();
    }
    wait_for_cut_login(self);
}

void relay(nb::handle self, const char* prefix, nb::handle error) {
    nb::str text = prefixed(prefix, error);
    log_if_logger(self, text);
    py::tell_on_error(self, text);
}

nb::object get_accounts(nb::handle self) {
    const std::optional<SessionView> view = logged_in_view(self);
    if (!view || !is_true(view->settings)) return nb::none();
    return nb::list(view->settings.attr("accounts").attr("keys")());
}

void call_callback(nb::handle self, nb::handle callback, nb::args args) {
    py::route_callback({.set_when = py::SetWhen::kTruthy,
                        .error_to = py::ErrorTo::kLogOrUnraisable,
                        .owner = self,
                        .prefix = "_callback ",
                        .where = "Korvex._callback"},
                       callback, args);
}

}  // namespace korvex::facade
