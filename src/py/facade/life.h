// The facade's lifecycle machine (core/life/facade_life.h), kept on the facade, and what the
// facade publishes of it: `login_status_flag`, written after the steps that change it and read
// by nobody here (the machine answers). Runs with the interpreter lock held.
#pragma once

#include <memory>
#include <optional>

#include "core/life/facade_life.h"
#include "py/facade/context.h"

namespace korvex::facade {

// The facade's lifecycle, made at first use, and whether it says the facade is logged in. Both
// raise RuntimeError in a forked child for a facade that the parent logged in or out (inherited.h).
std::shared_ptr<life::FacadeLife> life_of(nb::handle self);
bool logged_in(nb::handle self);

// What a facade query works with: the session's logger, web-API client and settings as the query
// found them when it began. A logout on another thread meanwhile closes that logger (which then
// logs nothing) and takes the three from the facade, not from the query.
struct SessionView {
    nb::object logger, httpclient, settings;

    void log(nb::handle text) const;  // through the logger when it has one (truth test)
};

// The facade's session as it is now (also during a login, before it is logged in); and that of
// a logged-in facade, read with the machine's answer and without letting the interpreter lock go
// in between, none while logged out.
SessionView current_view(nb::handle self);
std::optional<SessionView> logged_in_view(nb::handle self);

// Takes `step` and publishes what the machine then says of the login. take_last_step() is the
// same for the last step of a login or logout under way (in its destructor), which always goes:
// nothing may be raised there, and a failure to publish goes to the interpreter's unraisable hook.
life::Taken take_step(nb::handle self, life::FacadeLife& life, life::FacadeStep step);
void take_last_step(nb::handle self, life::FacadeLife& life, life::FacadeStep step);

}  // namespace korvex::facade
