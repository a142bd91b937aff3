#include "py/support/interp/interrupt_deferred.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <utility>

#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// SIGINTs noted while a call runs with SIGINT held. Each holder compares it before and after, so
// holders that nest (in this module or through another module's copy of this handler) hand the
// interrupt back once the outermost has ended.
constinit std::atomic<unsigned> noted{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

extern "C" void note_interrupt(int) {
    noted.fetch_add(1, std::memory_order_relaxed);
}

// True when SIGINT runs a handler of its own (the interpreter's), not its default action.
bool handled(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return true;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// SIGINT noted instead of delivered for the holder's life, on the main thread where the
// interpreter's handler is installed; nothing elsewhere.
class HeldSignals {
  public:
    HeldSignals() {
        if (!on_main_thread() || sigaction(SIGINT, nullptr, &delivered_) != 0 ||
            !handled(delivered_))
            return;
        struct sigaction held = delivered_;
        held.sa_flags &= ~SA_SIGINFO;
        held.sa_handler = note_interrupt;
        before_ = noted.load(std::memory_order_relaxed);
        held_ = sigaction(SIGINT, &held, nullptr) == 0;
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals() { release(); }

    bool held() const { return held_; }

    // Puts the interpreter's handler back and hands it a SIGINT noted meanwhile, which it then
    // holds pending: true when there was one.
    bool release() {
        if (!held_) return false;
        held_ = false;
        sigaction(SIGINT, &delivered_, nullptr);
        if (noted.load(std::memory_order_relaxed) == before_) return false;
        std::raise(SIGINT);  // to this thread, at once: the interpreter's handler notes it
        return true;
    }

  private:
    struct sigaction delivered_ {};
    unsigned before_ = 0;
    bool held_ = false;
};

// Passes `error` to the interpreter's unraisable hook, which prints it naming `where`. The hook
// runs Python code whose errors it drops: the signals are held meanwhile.
void write_unraisable(nb::object error, const char* where) noexcept {
    HeldSignals signals;
    PyObject* named = PyUnicode_FromString(where);
    compat::raise(error.release().ptr());
    PyErr_WriteUnraisable(named);
    Py_XDECREF(named);
}

int raise_handed_back(void* error) {
    compat::raise(static_cast<PyObject*>(error));
    return -1;
}

// A KeyboardInterrupt or SystemExit that may not be raised where it came (a destructor): raised
// on the main thread at the interpreter's next check, as a signal's handler raises it. Elsewhere,
// and once the interpreter finalizes, it can only be told to the unraisable hook.
void hand_back(nb::object error, const char* where) noexcept {
    if (on_main_thread() && !compat::finalizing() &&
        Py_AddPendingCall(&raise_handed_back, error.ptr()) == 0) {
        error.release();
        return;
    }
    write_unraisable(std::move(error), where);
}

}  // namespace

void run_interrupt_deferred(const std::function<void()>& call) {
    HeldSignals signals;
    if (!signals.held()) return call();
    std::exception_ptr failed;
    try {
        check_signals();  // an interrupt that came before the call is raised before it
        call();
    } catch (...) {
        failed = std::current_exception();
    }
    if (signals.release()) check_signals();
    if (failed) std::rethrow_exception(failed);
}

void run_interrupt_held(const std::function<void()>& call) {
    HeldSignals signals;
    call();
}

void run_unthrowing(const char* where, const std::function<void()>& call) noexcept {
    try {
        call();
    } catch (...) {
        nb::object error = handled_exception();
        if (is_ordinary(error))
            write_unraisable(std::move(error), where);
        else if (std::uncaught_exceptions() == 0)
            hand_back(std::move(error), where);
        // else merged into the exception on its way out, which reaches the caller
    }
}

void replace_interrupt_deferred(nb::object& slot, nb::object value) {
    run_interrupt_deferred([&] { slot = std::move(value); });
}

}  // namespace korvex::py
