#include "py/support/interp/interrupt_deferred.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <utility>

#include "core/sync/fork.h"
#include "py/support/interp/interrupt.h"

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

// The handler the outermost holder of this module put aside. Another thread may fork while the
// main thread holds SIGINT: the child, whose main thread is the one that forked, gets the
// interpreter's handler back, or Ctrl-C there would only be noted, for good.
constinit struct sigaction put_aside {};
constinit std::atomic<int> holders{0};

void put_back_in_child(sync::InChild&) {
    struct sigaction now {};
    if (holders.exchange(0, std::memory_order_relaxed) > 0 &&
        sigaction(SIGINT, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
        now.sa_handler == note_interrupt)
        sigaction(SIGINT, &put_aside, nullptr);
}
sync::InChild sigint_in_child{&put_back_in_child, nullptr};
[[maybe_unused]] const bool sigint_in_child_linked = (sync::run_in_child(sigint_in_child), true);

// True when SIGINT runs a handler of its own (the interpreter's), not its default action.
bool handled(const struct sigaction& action) {
    if (action.sa_flags & SA_SIGINFO) return true;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// SIGINT noted instead of delivered for the holder's life, on the main thread where the
// interpreter's handler is installed; nothing elsewhere.
class HeldSigint {
  public:
    HeldSigint() {
        if (!on_main_thread() || sigaction(SIGINT, nullptr, &delivered_) != 0 ||
            !handled(delivered_))
            return;
        struct sigaction held = delivered_;
        held.sa_flags &= ~SA_SIGINFO;
        held.sa_handler = note_interrupt;
        before_ = noted.load(std::memory_order_relaxed);
        // Holders live on the main thread alone: the record is written before it is counted.
        if (holders.load(std::memory_order_relaxed) == 0) put_aside = delivered_;
        holders.fetch_add(1, std::memory_order_release);
        held_ = sigaction(SIGINT, &held, nullptr) == 0;
        if (!held_) holders.fetch_sub(1, std::memory_order_relaxed);
    }
    HeldSigint(const HeldSigint&) = delete;
    HeldSigint& operator=(const HeldSigint&) = delete;
    ~HeldSigint() { release(); }

    bool held() const { return held_; }

    // Puts the interpreter's handler back and hands it a SIGINT noted meanwhile, which it then
    // holds pending: true when there was one.
    bool release() {
        if (!held_) return false;
        held_ = false;
        sigaction(SIGINT, &delivered_, nullptr);
        holders.fetch_sub(1, std::memory_order_relaxed);
        if (noted.load(std::memory_order_relaxed) == before_) return false;
        std::raise(SIGINT);  // to this thread, at once: the interpreter's handler notes it
        return true;
    }

  private:
    struct sigaction delivered_ {};
    unsigned before_ = 0;
    bool held_ = false;
};

}  // namespace

void run_interrupt_deferred(const std::function<void()>& call) {
    HeldSigint sigint;
    if (!sigint.held()) return call();
    std::exception_ptr failed;
    try {
        check_signals();  // an interrupt that came before the call is raised before it
        call();
    } catch (...) {
        failed = std::current_exception();
    }
    if (sigint.release()) check_signals();
    if (failed) std::rethrow_exception(failed);
}

void run_interrupt_held(const std::function<void()>& call) {
    HeldSigint sigint;
    call();
}

void replace_interrupt_deferred(nb::object& slot, nb::object value) {
    run_interrupt_deferred([&] { slot = std::move(value); });
}

}  // namespace korvex::py
