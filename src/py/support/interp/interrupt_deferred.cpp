#include "py/support/interp/interrupt_deferred.h"

#include <atomic>
#include <csignal>
#include <exception>

#include "py/support/interp/interrupt.h"

namespace korvex::py {

namespace {

// SIGINTs noted while a deferred call runs. Each call compares it before and after, so calls
// that nest (in this module or through another module's copy of this handler) deliver the
// interrupt once the outermost has returned.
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

}  // namespace

void run_interrupt_deferred(const std::function<void()>& call) {
    struct sigaction delivered {};
    if (!on_main_thread() || sigaction(SIGINT, nullptr, &delivered) != 0 || !handled(delivered))
        return call();
    struct sigaction held = delivered;
    held.sa_flags &= ~SA_SIGINFO;
    held.sa_handler = note_interrupt;
    const unsigned before = noted.load(std::memory_order_relaxed);
    sigaction(SIGINT, &held, nullptr);
    std::exception_ptr failed;
    try {
        check_signals();  // an interrupt that came before the call is raised before it
        call();
    } catch (...) {
        failed = std::current_exception();
    }
    sigaction(SIGINT, &delivered, nullptr);
    if (noted.load(std::memory_order_relaxed) != before) {
        std::raise(SIGINT);  // to this thread, at once: the interpreter's handler notes it
        check_signals();
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace korvex::py
