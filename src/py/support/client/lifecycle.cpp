#include "py/support/client/lifecycle.h"

#include <chrono>
#include <exception>

#include "py/support/client/callback.h"
#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/inherited.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/native_state.h"
#include "py/support/interp/values.h"

namespace korvex::py {

using life::ClientStep;
using life::Outcome;

namespace {

// The writes admitted before the turn end: those that wait for the socket at once, the others
// waited for (they end within the session's reconnect_interval), but while the interpreter
// finalizes, when their threads may never run again.
void end_writes(life::ClientLife& life, const EndWaiting& end_waiting) {
    if (end_waiting) end_waiting();
    const int own = own_passes(life);
    wait_released([&](std::chrono::milliseconds slice) { return life.wait_writes(own, slice); },
                  {.at_exit = AtExit::kGiveUp});
}

[[noreturn]] void refuse_start(const char* why) {
    PyErr_SetString(PyExc_RuntimeError, why);
    throw nb::python_error();
}

// A start without settings (before any login, or after close() dropped them) has nothing to
// connect to: the AttributeError a read of its first setting would raise, saying so.
[[noreturn]] void refuse_without_settings(nb::handle self, CloseKeeps keeps) {
    PyErr_SetString(PyExc_AttributeError,
                    without_settings(Py_TYPE(self.ptr())->tp_name, keeps).c_str());
    throw nb::python_error();
}

constexpr const char* kLoginStartKey = "korvex.login_start";
constexpr const char* kAtOnceKey = "korvex.closes_at_once";

}  // namespace

std::shared_ptr<life::ClientLife> life_of(nb::handle self) {
    auto life = native_state<life::ClientLife>(self, "_lifecycle", "korvex.lifecycle");
    refuse_if_inherited(life->process(), Inherited::kLogin, Py_TYPE(self.ptr())->tp_name);
    return life;
}

bool enabled(nb::handle self) {
    return life_of(self)->enabled();
}

bool closing(nb::handle self) {
    return !life_of(self)->rights().events;
}

StartTurn::StartTurn(nb::handle self, const EndWaiting& end_waiting, const MayWait& may_wait,
                     CloseKeeps keeps)
    : self_(self), life_(life_of(self)), keeps_(keeps) {
    for (;;) {
        // Every state lets a start go, or wait for the turn of the start or close under way.
        const Outcome outcome = life::expect(life_->step(ClientStep::kStart),
                                             {Outcome::kGo, Outcome::kWait, Outcome::kNested});
        // Read with the interpreter lock held since the step: no close came in between.
        if (outcome == Outcome::kGo) {
            settings_ = state_or_none(self, &ClientNames::settings);
            const auto* handed =
                static_cast<const LoginStartScope::Handed*>(thread_record(kLoginStartKey));
            withdrawn_ =
                handed && handed->client == self.ptr() && handed->settings != settings_.ptr();
            break;
        }
        if (outcome == Outcome::kNested)
            refuse_start("start() of a client whose start or close runs on this thread");
        if (may_wait && !may_wait())
            refuse_start(
                "start() on a connection thread of a client that another thread "
                "starts or closes");
        wait_released([&](std::chrono::milliseconds slice) { return life_->wait_turn(slice); },
                      {.what = "start()"});
    }
    try {
        end_writes(*life_, end_waiting);
    } catch (...) {
        // This start holds the turn: the machine is starting.
        life::expect(life_->step(ClientStep::kStartFailed), {Outcome::kGo});
        throw;
    }
}

bool StartTurn::started(nb::handle entitlement) {
    // kCut: a close came since the start took its turn.
    up_ = life::expect(life_->started(!equals_false(entitlement)), {Outcome::kGo, Outcome::kCut}) ==
          Outcome::kGo;
    if (up_) set_state(self_, &ClientNames::enabled, entitlement);
    return up_;
}

StartTurn::~StartTurn() {
    // Not up: the start still holds the turn, and the machine is starting. In a child that the
    // application's code forked meanwhile, the machine is the parent's.
    if (!up_ && !life_->process().inherited())
        life::expect(life_->step(ClientStep::kStartFailed), {Outcome::kGo});
}

void StartTurn::run(const std::function<void()>& steps, const std::function<void()>& undo_steps) {
    if (withdrawn_) return;
    if (settings_.is_none()) refuse_without_settings(self_, keeps_);
    try {
        steps();
    } catch (...) {
        if (!application_ && !life_->process().inherited()) undo(undo_steps);
        throw;
    }
}

void StartTurn::application(const std::function<void()>& call) {
    application_ = true;
    call();
    // The call forked the process, and this is the child: the start goes no further, and what it
    // made stays the parent's, untouched.
    refuse_if_inherited(life_->process(), Inherited::kLogin, Py_TYPE(self_.ptr())->tp_name);
    application_ = false;
}

void StartTurn::undo(const std::function<void()>& close) {
    // The close drops the client's settings; these stay unless another close dropped them.
    const bool stay = state_or_none(self_, &ClientNames::settings).is(settings_);
    const std::exception_ptr interrupted =
        clean_up(close, "korvex: closing a client whose start failed");
    if (stay) set_state(self_, &ClientNames::settings, settings_);
    if (interrupted) std::rethrow_exception(interrupted);
}

std::string without_settings(const char* cls, CloseKeeps keeps) {
    return std::string(cls) + " has no settings (_usersettings is None): log in with " +
           (keeps == CloseKeeps::kSettings
                ? "Korvex.login() first"
                : "Korvex.login() first, and again after close(), which drops them");
}

ClosesAtOnce::ClosesAtOnce() : scope_(kAtOnceKey, Py_True) {}

bool closes_at_once() {
    return thread_value(kAtOnceKey).is_valid();
}

std::exception_ptr clean_up(const std::function<void()>& close, const char* where) {
    try {
        ClosesAtOnce at_once;  // nothing of the application's waits to be read
        run_interrupt_deferred(close);
    } catch (nb::python_error& e) {
        if (!is_ordinary(e)) return std::current_exception();  // goes on instead
        discard_unraisable(e, where);
    }
    return nullptr;
}

LoginStartScope::LoginStartScope(nb::handle client, nb::handle settings)
    : handed_{client.ptr(), settings.ptr()}, scope_(kLoginStartKey, &handed_) {}

CloseTurn::CloseTurn(nb::handle self, const EndWaiting& end_waiting) : life_(life_of(self)) {
    // A close begins from every state, and never waits.
    life::expect(life_->step(ClientStep::kClose), {Outcome::kGo});
    try {
        set_state(self, &ClientNames::enabled, nb::bool_(false));
        end_writes(*life_, end_waiting);
    } catch (...) {
        closed();
        throw;
    }
}

CloseTurn::~CloseTurn() {
    closed();
}

void CloseTurn::closed() {
    // This close is under way: the machine is closing, or starting with a close come meanwhile.
    life::expect(life_->step(ClientStep::kClosed), {Outcome::kGo});
}

}  // namespace korvex::py
