#include "py/support/client/lifecycle.h"

#include <chrono>

#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/native_state.h"
#include "py/support/interp/values.h"

namespace korvex::py {

using life::ClientStep;
using life::Outcome;

namespace {

// The writes admitted before the turn end: those that wait for the socket at once, the others
// waited for (they end within the session's reconnect_interval).
void end_writes(life::ClientLife& life, const EndWaiting& end_waiting) {
    if (end_waiting) end_waiting();
    const int own = own_passes(life);
    wait_released([&](std::chrono::milliseconds slice) { return life.wait_writes(own, slice); });
}

[[noreturn]] void refuse_start(const char* why) {
    PyErr_SetString(PyExc_RuntimeError, why);
    throw nb::python_error();
}

}  // namespace

std::shared_ptr<life::ClientLife> life_of(nb::handle self) {
    return native_state<life::ClientLife>(self, "_lifecycle", "korvex.lifecycle");
}

bool enabled(nb::handle self) {
    return life_of(self)->enabled();
}

bool closing(nb::handle self) {
    return !life_of(self)->rights().events;
}

StartTurn::StartTurn(nb::handle self, const EndWaiting& end_waiting, const MayWait& may_wait)
    : self_(self), life_(life_of(self)) {
    for (;;) {
        const Outcome outcome = life_->step(ClientStep::kStart);
        // Read with the interpreter lock held since the step: no close came in between.
        if (outcome == Outcome::kGo) {
            settings_ = state_or_none(self, &ClientNames::settings);
            break;
        }
        if (outcome == Outcome::kNested)
            refuse_start("start() of a client whose start or close runs on this thread");
        if (may_wait && !may_wait())
            refuse_start(
                "start() on a connection thread of a client that another thread "
                "starts or closes");
        wait_released([&](std::chrono::milliseconds slice) { return life_->wait_turn(slice); });
    }
    try {
        end_writes(*life_, end_waiting);
    } catch (...) {
        (void)life_->step(ClientStep::kStartFailed);
        throw;
    }
}

bool StartTurn::started(nb::handle entitlement) {
    up_ = life_->started(!equals_false(entitlement)) == Outcome::kGo;
    if (up_) set_state(self_, &ClientNames::enabled, entitlement);
    return up_;
}

StartTurn::~StartTurn() {
    if (!up_) (void)life_->step(ClientStep::kStartFailed);
}

void closed_if_raised(const std::function<void()>& steps, const std::function<void()>& close) {
    try {
        steps();
    } catch (...) {
        try {
            close();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("korvex: closing a client whose start failed");
        }
        throw;
    }
}

CloseTurn::CloseTurn(nb::handle self, const EndWaiting& end_waiting) : life_(life_of(self)) {
    (void)life_->step(ClientStep::kClose);
    try {
        set_state(self, &ClientNames::enabled, nb::bool_(false));
        end_writes(*life_, end_waiting);
    } catch (...) {
        (void)life_->step(ClientStep::kClosed);
        throw;
    }
}

CloseTurn::~CloseTurn() {
    (void)life_->step(ClientStep::kClosed);
}

}  // namespace korvex::py
