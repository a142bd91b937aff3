#include "py/support/interp/interrupt_deferred.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <csignal>
#include <exception>
#include <utility>

#include "core/sync/fork.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace {

// Signal numbers 1 to kSignals - 1: every one a handler may be given (the real-time ones too).
constexpr int kSignals = 65;

// Signals noted while a call runs with them held, one count a signal. Each holder compares them
// before and after, so holders that nest (in this module or through another module's copy of this
// handler) hand a signal back once the outermost has ended.
constinit std::array<std::atomic<unsigned>, kSignals> noted{};
static_assert(std::atomic<unsigned>::is_always_lock_free);

extern "C" void note_signal(int signum) {
    if (signum > 0 && signum < kSignals) noted[signum].fetch_add(1, std::memory_order_relaxed);
}

// True for a signal a Python handler may be given whose handler may wait: a fault's (SIGSEGV and
// the like, which faulthandler takes) must run at once, and SIGKILL and SIGSTOP take none.
constexpr bool holdable(int signum) {
    switch (signum) {
        case SIGKILL:
        case SIGSTOP:
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return false;
        default:
            return true;
    }
}

// The handler the interpreter installs for every signal with a Python handler (one function for
// all), once seen, and the last handler seen that is not it; each is asked of the dynamic loader
// once.
constinit std::atomic<void (*)(int)> interpreters{nullptr};
constinit std::atomic<void (*)(int)> foreign{nullptr};

// True when `action` is the interpreter's handler: a plain handler in the interpreter's own image.
// Another holder's note (this module's or another copy's) is not: that holder holds the signal.
bool interpreters_handler(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return false;
    void (*const handler)(int) = action.sa_handler;
    if (handler == SIG_DFL || handler == SIG_IGN || handler == note_signal) return false;
    if (handler == interpreters.load(std::memory_order_relaxed)) return true;
    if (handler == foreign.load(std::memory_order_relaxed)) return false;
    Dl_info in{}, interpreter{};
    const bool is = dladdr(reinterpret_cast<void*>(handler), &in) != 0 &&
                    dladdr(reinterpret_cast<void*>(&PyErr_CheckSignals), &interpreter) != 0 &&
                    in.dli_fbase == interpreter.dli_fbase;
    (is ? interpreters : foreign).store(handler, std::memory_order_relaxed);
    return is;
}

// The interpreter's handler of each signal that a holder of this module holds. Another thread may
// fork while the main thread holds them: the child, whose main thread is the one that forked, gets
// the interpreter's handlers back, or a signal there (Ctrl-C) would only be noted, for good.
constinit std::array<struct sigaction, kSignals> put_aside{};

void put_back_in_child(sync::InChild&) {
    for (int signum = 1; signum < kSignals; ++signum) {
        struct sigaction now {};
        if (sigaction(signum, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == note_signal)
            sigaction(signum, &put_aside[signum], nullptr);
    }
}
sync::InChild signals_in_child{&put_back_in_child, nullptr};
[[maybe_unused]] const bool signals_in_child_linked = (sync::run_in_child(signals_in_child), true);

// Every signal with a Python handler noted instead of delivered for the holder's life, on the main
// thread, where the handlers run; nothing elsewhere. A signal that a holder outside this one holds
// already stays that holder's.
class HeldSignals {
  public:
    HeldSignals() {
        if (!on_main_thread()) return;
        for (int signum = 1; signum < kSignals; ++signum) {
            struct sigaction delivered {};
            if (!holdable(signum) || sigaction(signum, nullptr, &delivered) != 0 ||
                !interpreters_handler(delivered))
                continue;
            struct sigaction held = delivered;
            held.sa_handler = note_signal;
            Held& h = held_[count_];
            h.signum = signum;
            h.delivered = delivered;
            h.before = noted[signum].load(std::memory_order_relaxed);
            put_aside[signum] = delivered;  // before it is held: a fork may come between
            if (sigaction(signum, &held, nullptr) == 0) ++count_;
        }
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals() { release(); }

    bool held() const { return count_ > 0; }

    // Puts the interpreter's handlers back and hands each signal noted meanwhile to it, which then
    // holds it pending: true when there was one. A signal whose disposition the application set
    // meanwhile (signal.signal in a finalizer or a trace hook, which installs the interpreter's
    // handler, SIG_DFL or SIG_IGN over the note) keeps that disposition, and what was noted of it
    // goes to that.
    bool release() {
        const int count = std::exchange(count_, 0);
        for (int i = 0; i < count; ++i) {
            struct sigaction now {};
            if (sigaction(held_[i].signum, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
                now.sa_handler == note_signal)
                sigaction(held_[i].signum, &held_[i].delivered, nullptr);
        }
        bool any = false;
        for (int i = 0; i < count; ++i) {
            if (noted[held_[i].signum].load(std::memory_order_relaxed) == held_[i].before) continue;
            // To this thread, at once: the interpreter's handler notes it.
            std::raise(held_[i].signum);
            any = true;
        }
        return any;
    }

  private:
    struct Held {
        int signum;
        unsigned before;
        struct sigaction delivered;
    };
    std::array<Held, kSignals> held_;
    int count_ = 0;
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
    run_interrupt_deferred([&] {
        PythonLockCall marked;
        slot = std::move(value);
    });
}

}  // namespace korvex::py
