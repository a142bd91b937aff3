#include "py/support/interp/thread.h"

#include <nanobind/nanobind.h>

#include "core/sync/fork.h"

#include "py/support/interp/args.h"
#include "py/support/interp/call_refused.h"
#include "py/support/interp/forked_thread.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/python_lock_call.h"
#include "py/support/interp/values.h"

namespace korvex::py {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// The arguments Thread.run() gives the thread's target, and drops once the target has returned.
constexpr const char* kThreadArgs = "_args";
// What Thread.start() runs first on the new thread, looked up on the thread object (3.8 to 3.13).
constexpr const char* kBootstrap = "_bootstrap";

// The new thread's entry in place of threading's own: it marks the thread as starting
// (python_lock_call.h) before any Python code runs there, then runs threading's bootstrap, which
// sets the Event the starter waits in and calls the target; the target ends the mark. It reaches
// the thread through a weak reference, since the thread object holds it (a strong one would make a
// cycle only the collector frees); threading's table of threads being started holds the thread
// while the entry runs.
nb::object marked_entry(nb::handle thread) {
    nb::object ref = nb::steal(PyWeakref_NewRef(thread.ptr(), nullptr));
    if (!ref.is_valid()) throw nb::python_error();
    return nb::cpp_function([ref = std::move(ref)] {
        const ThreadStarting starting;
        nb::object self = nb::steal(compat::weakref_target(ref.ptr()));
        if (!self.is_valid()) throw nb::python_error();
        nb::object bootstrap =
            nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr(kBootstrap);
        bootstrap(self);
    });
}

}  // namespace

nb::object new_thread(const std::string& name, std::function<void()> body) {
    auto target =
        nb::cpp_function([body = std::move(body), started_in = sync::this_process()](nb::handle) {
            thread_began();                        // the package's own code begins
            const PackageThread mark(started_in);  // what a fork inside the application's code asks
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
                                          "args"_a = nb::tuple(), "daemon"_a = false);
        // threading keeps a weak set of every thread object it made, whose callback runs when
        // one is freed, and the interpreter drops what a weak reference's callback raises: a
        // Ctrl-C landing there would be lost, wherever the thread object goes (a collection, a
        // release inside another call). Out of that set, its release runs no Python code.
        nb::object dangling = nb::getattr(threading, "_dangling", nb::none());
        if (!dangling.is_none()) dangling.attr("discard")(thread);
        nb::setattr(thread, kBootstrap, marked_entry(thread));
        watch_thread_start(thread);
    });
    return thread;
}

void start_thread(nb::handle thread, nb::handle owner) {
    if (compat::finalizing())
        refuse_at_exit(running_call("a thread's start"), "a thread it starts would never run");
    nb::object start = thread.attr("start");
    run_interrupt_deferred([&] {
        nb::setattr(thread, kThreadArgs, nb::make_tuple(owner));
        // The thread runs the application's code (callbacks, finalizers, trace hooks), so it
        // keeps the signal mask of the thread that starts it (quiet_threads.h).
        try {
            call_object(start);
        } catch (...) {
            // Not started (a started thread has its ident): it lets its owner go again.
            if (nb::getattr(thread, "ident").is_none())
                nb::setattr(thread, kThreadArgs, nb::tuple());
            throw;
        }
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

void start_new_thread(nb::object& slot, const std::string& name, std::function<void()> body,
                      nb::handle owner) {
    const PythonLockCall marked;
    replace_interrupt_deferred(slot, new_thread(name, std::move(body)));
    start_thread(slot, owner);
}

}  // namespace korvex::py
