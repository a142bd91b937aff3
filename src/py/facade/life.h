// The facade's lifecycle machine (core/life/facade_life.h), kept on the facade, and what the
// facade publishes of it: `login_status_flag`, written after the steps that change it and read
// by nobody here (the machine answers). Runs with the interpreter lock held.
#pragma once

#include <memory>
#include <optional>

#include "core/life/facade_life.h"
#include "py/facade/context.h"
#include "py/support/interp/native_state.h"

namespace korvex::facade {

// The facade's lifecycle, made at first use.
inline std::shared_ptr<life::FacadeLife> life_of(nb::handle self) {
    return py::native_state<life::FacadeLife>(self, "_lifecycle", "korvex.facade_lifecycle");
}

// Whether the facade is logged in, as its machine says.
inline bool logged_in(nb::handle self) {
    return life_of(self)->logged_in();
}

// What a facade query works with: the session's logger, web-API client and settings as the query
// found them when it began. A logout on another thread meanwhile closes that logger (which then
// logs nothing) and takes the three from the facade, not from the query.
struct SessionView {
    nb::object logger, httpclient, settings;

    void log(nb::handle text) const {
        if (is_true(logger)) logger.attr("log")(text);
    }
};

// The facade's session as it is now (also during a login, before it is logged in).
inline SessionView current_view(nb::handle self) {
    return {logger_of(self), py::state_or_none(self, &N::httpclient), settings_of(self)};
}

// The session of a logged-in facade, read with the machine's answer and without letting the
// interpreter lock go in between; none while logged out.
inline std::optional<SessionView> logged_in_view(nb::handle self) {
    if (!logged_in(self)) return std::nullopt;
    return current_view(self);
}

// Takes `step` and publishes what the machine then says of the login.
inline life::Outcome take_step(nb::handle self, life::FacadeLife& life, life::FacadeStep step) {
    const life::Outcome outcome = life.step(step);
    if (outcome == life::Outcome::kGo) self.attr("login_status_flag") = nb::bool_(life.logged_in());
    return outcome;
}

// The same where nothing may be raised (the end of a turn, in its destructor): a failure to
// publish goes to the interpreter's unraisable hook.
inline void take_last_step(nb::handle self, life::FacadeLife& life, life::FacadeStep step) {
    try {
        (void)take_step(self, life, step);
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("korvex: publishing the login state");
    }
}

}  // namespace korvex::facade
