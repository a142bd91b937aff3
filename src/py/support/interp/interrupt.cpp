#include "py/support/interp/interrupt.h"

#include <algorithm>

#include "py/support/interp/call_refused.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait of one slice off the main thread, where nothing is looked for between them.
constexpr std::chrono::hours kQuietSlice{1};

// Once the interpreter finalizes, the answer of a wait that was not done at its first look:
// false (given up), or the call refused.
bool at_exit(const Waiting& how) {
    if (how.at_exit == AtExit::kRefuse) refuse_at_exit(how.what);
    return false;
}

}  // namespace

bool on_main_thread() {
    // The interpreter's own answer (a forked child's forking thread is its main thread): nothing
    // is imported or called, so it answers at teardown too.
    return _PyOS_IsMainThread() != 0;
}

int run_signal_handlers() {
    if (PyErr_CheckSignals() == 0) return 0;
    note_handlers_error();
    return -1;
}

void check_signals() {
    if (run_signal_handlers() != 0) throw nb::python_error();
}

bool wait_in_slices(const std::function<bool(double seconds)>& wait, std::optional<double> timeout,
                    const Waiting& how) {
    if (compat::finalizing()) return wait(0.0) || at_exit(how);
    const double slice = std::chrono::duration<double>(kWaitSlice).count();
    std::optional<Clock::time_point> deadline;
    if (timeout)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::min(*timeout, 1e9)));
    for (;;) {
        double seconds = slice;
        if (deadline) {
            const double left = std::chrono::duration<double>(*deadline - Clock::now()).count();
            seconds = std::clamp(left, 0.0, slice);
        }
        if (wait(seconds)) return true;
        check_signals();
        if (deadline && Clock::now() >= *deadline) return false;
    }
}

bool wait_released(const std::function<bool(std::chrono::milliseconds slice)>& wait,
                   const Waiting& how) {
    if (compat::finalizing()) return wait(std::chrono::milliseconds(0)) || at_exit(how);
    const bool main = on_main_thread();
    for (;;) {
        bool done;
        {
            Unlocked unlocked;
            done = wait(main ? std::chrono::milliseconds(kWaitSlice)
                             : std::chrono::duration_cast<std::chrono::milliseconds>(kQuietSlice));
        }
        if (done) return true;
        check_signals();
    }
}

void lock_interruptibly(sync::HeldTimedMutex& mu, const char* what) NO_THREAD_SAFETY_ANALYSIS {
    if (mu.held_here()) refuse_nested(what);
    if (mu.try_lock()) return;
    wait_released([&](std::chrono::milliseconds slice)
                      NO_THREAD_SAFETY_ANALYSIS { return mu.try_lock_for(slice); },
                  {.what = what});
}

SignalWatch::SignalWatch() : main_(on_main_thread()), cut_(current_cut()) {}

SignalWatch::~SignalWatch() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

bool SignalWatch::operator()() {
    if (cut_.made()) return true;
    if (!main_) return false;
    if (type_) return true;
    Locked locked;
    if (run_signal_handlers() == 0) return false;
    PyErr_Fetch(&type_, &value_, &traceback_);
    return true;
}

void SignalWatch::rethrow() {
    if (!type_) return;
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw nb::python_error();
}

}  // namespace korvex::py
