// Waits that Ctrl-C ends. Only the interpreter's main thread runs signal handlers, and a native
// wait there must give them a chance: every wait of the package runs in slices of at most
// kWaitSlice and, between slices, runs the pending handlers with the interpreter lock held. An
// exception a handler raises (KeyboardInterrupt) ends the wait and is thrown as
// nb::python_error, to reach the caller raised. On other threads the handlers never run, and
// a wait there ends only when it is done.
//
// Once the interpreter finalizes, no wait lasts: a thread that would end it may be parked for
// good (it took the interpreter lock then), so a wait not done at its first look is refused
// (CallRefused, call_refused.h), or given up where the caller goes on without it (a close).
#pragma once

#include <nanobind/nanobind.h>

#include <chrono>
#include <functional>
#include <optional>

#include "core/sync/holder.h"
#include "core/sync/locks.h"
#include "py/support/interp/cut_scope.h"

namespace korvex::py {

namespace nb = nanobind;

inline constexpr std::chrono::milliseconds kWaitSlice{50};

// What a wait does when the interpreter finalizes and it is not done at once: refuse the call
// (CallRefused naming `what`), or give up and let the caller go on without it.
enum class AtExit { kRefuse, kGiveUp };
struct Waiting {
    const char* what = "a call of korvex";  // the call that waits, named in its refusal
    AtExit at_exit = AtExit::kRefuse;
};

// True on the interpreter's main thread. REQUIRES: the lock is held.
bool on_main_thread();

// Runs the pending signal handlers (none off the main thread): 0, or -1 with what one raised
// set, noted as a handler's (errors.h). korvex's one way to run them. REQUIRES: the lock is held.
int run_signal_handlers();

// run_signal_handlers(), throwing what one raised. REQUIRES: the lock is held.
void check_signals();

// A wait at the interpreter level: `wait(seconds)` waits at most that long with the lock held
// and returns true once done. It is called in slices until done or until `timeout` seconds
// have passed (none: no limit), with the signal handlers run between slices. Returns whether
// it was done (false too where it gave up at exit). REQUIRES: the lock is held.
bool wait_in_slices(const std::function<bool(double seconds)>& wait, std::optional<double> timeout,
                    const Waiting& how = {});

// A native wait: `wait(slice)` runs without the lock, waits at most `slice` and returns true
// once done. It is called until done, with the lock taken between slices on the main thread to
// run the signal handlers. Returns whether it was done: false only where it gave up at exit.
// REQUIRES: the lock is held.
bool wait_released(const std::function<bool(std::chrono::milliseconds slice)>& wait,
                   const Waiting& how = {});

// Takes `mu`: at once when it is free, else waiting for it in slices with the lock released, so
// that Ctrl-C ends the wait on the main thread (raised, without `mu`). Refused at once
// (CallRefused naming `what`) when the calling thread holds it already, and when another does
// while the interpreter finalizes. REQUIRES: the lock is held.
void lock_interruptibly(sync::HeldTimedMutex& mu, const char* what) ACQUIRE(mu);

// The cancel predicate of a core wait that polls one (a transfer, a connect attempt). Made with
// the lock held; called without it, from the waiting thread: on the main thread it takes the
// lock, runs the signal handlers and is true from the first one that raised. After the wait,
// with the lock held again, rethrow() throws that exception. It is true too once the cut of the
// thread's cut scope is made (cut_scope.h): rethrow() then throws nothing, and the wait fails
// as cancelled.
class SignalWatch {
  public:
    SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;
    ~SignalWatch();

    bool operator()();
    std::function<bool()> predicate() {
        return [this] { return (*this)(); };
    }
    void rethrow();

  private:
    bool main_;
    CutSignal cut_;
    PyObject* type_ = nullptr;  // the raised exception, fetched; null while none
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

}  // namespace korvex::py
