#include "py/support/interp/thread.h"

#include <nanobind/nanobind.h>

#include "core/sync/quiet_threads.h"

#include "py/support/interp/call_refused.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/values.h"

namespace korvex::py {

namespace nb = nanobind;
using namespace nb::literals;

nb::object new_thread(const std::string& name, nb::handle owner, std::function<void()> body) {
    auto target = nb::cpp_function([body = std::move(body)](nb::handle) {
        Unlocked unlocked;
        try {
            body();
        } catch (...) {
            // Bodies tell of their own failures; nothing may leave a thread.
        }
    });
    nb::module_ threading = korvex::py::imported("threading");
    nb::object thread;
    run_interrupt_deferred([&] {
        thread = threading.attr("Thread")("target"_a = target, "name"_a = name.c_str(),
                                          "args"_a = nb::make_tuple(owner), "daemon"_a = false);
        // threading keeps a weak set of every thread object it made, whose callback runs when
        // one is freed, and the interpreter drops what a weak reference's callback raises: a
        // Ctrl-C landing there would be lost, wherever the thread object goes (a collection, a
        // release inside another call). Out of that set, its release runs no Python code.
        nb::object dangling = nb::getattr(threading, "_dangling", nb::none());
        if (!dangling.is_none()) dangling.attr("discard")(thread);
    });
    return thread;
}

void start_thread(nb::handle thread) {
    if (compat::finalizing()) refuse_at_exit("a thread's start");
    nb::object start = thread.attr("start");
    run_interrupt_deferred([&] {
        sync::QuietThreads quiet;  // the thread takes no signal sent to the process
        call_object(start);
    });
}

void join_thread(nb::handle thread) {
    // A thread that is not alive never started, or has ended: join() would raise for the one
    // and return at once for the other.
    nb::object is_alive = thread.attr("is_alive"), join = thread.attr("join");
    wait_in_slices(
        [&](double seconds) {
            if (!is_true(call_interrupt_deferred(is_alive))) return true;
            call_interrupt_deferred(join, nb::float_(seconds));
            return !is_true(call_interrupt_deferred(is_alive));
        },
        std::nullopt, {.at_exit = AtExit::kGiveUp});
}

}  // namespace korvex::py
