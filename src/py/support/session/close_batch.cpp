#include "py/support/session/close_batch.h"

#include <optional>
#include <utility>

#include "py/support/client/lifecycle.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/values.h"

namespace korvex::py {

namespace {

constexpr const char* kBatchKey = "korvex.close_batch";

// Logs how the session's drain ended, when a limit ended it.
void log_drain(nb::handle session, nb::handle logger) {
    nb::object ended = session.attr("_drain_end");
    if (!ended.is_none() && is_set(logger)) logger.attr("log")(concat(nb::str("close -"), ended));
}

}  // namespace

bool closes_in_two_steps(nb::handle session) {
    nb::object own = korvex::py::imported("korvex.core.linkwell").attr("Linkwell").attr("close");
    return nb::getattr(session.type(), "close", nb::none()).is(own);
}

CloseBatch::CloseBatch() : rests_(nb::list()) {
    scope_.emplace(kBatchKey, rests_);
}

CloseBatch::~CloseBatch() {
    scope_.reset();  // what the rest closes joins the outer batch, if any
    // A second Ctrl-C while the first is on its way out of the logout is merged into it.
    run_unthrowing("korvex: closing a client", [&] { complete(); });
}

void CloseBatch::complete() {
    std::optional<nb::python_error> first;
    while (nb::len(rests_) > 0) {
        nb::object rest = rests_.attr("pop")(0);
        try {
            rest();
        } catch (nb::python_error& e) {
            // Ctrl-C ends the logout's waits: what is left is dropped (a second close does it).
            if (!is_ordinary(e)) {
                rests_.attr("clear")();
                throw;
            }
            if (!first) first.emplace(std::move(e));
        }
    }
    if (first) throw std::move(*first);
}

void close_together(nb::handle session, nb::handle logger, std::shared_ptr<void> turn) {
    const bool two_steps = is_set(session) && closes_in_two_steps(session);
    if (two_steps)
        session.attr("_close_begin")(nb::bool_(!closes_at_once()));
    else if (is_set(session))
        session.attr("close")();
    auto rest = [session = nb::borrow(session), logger = nb::borrow(logger), two_steps,
                 turn = std::move(turn)]() {
        if (two_steps) {
            session.attr("_close_end")();
            log_drain(session, logger);
        }
        if (is_set(logger)) logger.attr("close")();
    };
    nb::handle batch = thread_value(kBatchKey);  // the list of the thread's open batch
    if (!batch) return rest();
    batch.attr("append")(nb::cpp_function(std::move(rest)));
}

}  // namespace korvex::py
