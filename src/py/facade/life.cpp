// The facade's lifecycle as the facade keeps and publishes it (life.h).
#include "py/facade/life.h"

#include "py/support/interp/inherited.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/native_state.h"

namespace korvex::facade {

std::shared_ptr<life::FacadeLife> life_of(nb::handle self) {
    auto life = py::native_state<life::FacadeLife>(self, "_lifecycle", "korvex.facade_lifecycle");
    py::refuse_if_inherited(life->process(), py::Inherited::kLogin, Py_TYPE(self.ptr())->tp_name);
    return life;
}

bool logged_in(nb::handle self) {
    return life_of(self)->logged_in();
}

void SessionView::log(nb::handle text) const {
    if (is_true(logger)) logger.attr("log")(text);
}

SessionView current_view(nb::handle self) {
    life_of(self);  // a parent's facade refuses in a forked child before its logger is read
    return {logger_of(self), py::state_or_none(self, &N::httpclient), settings_of(self)};
}

std::optional<SessionView> logged_in_view(nb::handle self) {
    if (!logged_in(self)) return std::nullopt;
    return current_view(self);
}

life::Taken take_step(nb::handle self, life::FacadeLife& life, life::FacadeStep step) {
    const life::Taken taken = life.step(step);
    if (taken == life::Outcome::kGo) self.attr("login_status_flag") = nb::bool_(life.logged_in());
    return taken;
}

void take_last_step(nb::handle self, life::FacadeLife& life, life::FacadeStep step) {
    // From a destructor: a Ctrl-C while the flag is published is raised at the interpreter's next
    // check, and one already on its way takes a failure's place.
    py::run_unthrowing("korvex: publishing the login state", [&] {
        py::run_interrupt_held([&] {
            // The turn is under way: its state lets its last step go.
            life::expect(take_step(self, life, step), {life::Outcome::kGo});
        });
    });
}

}  // namespace korvex::facade
