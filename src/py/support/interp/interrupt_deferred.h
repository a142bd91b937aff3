// Calls of Python code that takes a Python-level lock (threading.Event.set, a reply queue's get,
// Thread.start, Thread.join), with Ctrl-C held back until they return. The interpreter raises a
// pending KeyboardInterrupt after any call inside Python code, also right after
// `Condition.__enter__` took its lock and before the `with` block that releases it: the lock
// then stays held for good, and every later call that takes it waits for ever. So on the main
// thread, where the handlers run, such a call runs with SIGINT noted instead of delivered; once
// the call has returned (or raised), a SIGINT noted meanwhile is delivered again and its handler
// runs, raising what it raises. Off the main thread, and where SIGINT is ignored or left to its
// default action, the call runs as it is. Runs with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <utility>

namespace korvex::py {

namespace nb = nanobind;

// Runs `call`; what a SIGINT that came meanwhile raises is thrown once it has returned, before
// what `call` threw. One that came before is raised before `call` runs. REQUIRES: the lock is
// held.
void run_interrupt_deferred(const std::function<void()>& call);

// fn(args...) run by run_interrupt_deferred; its result.
template <class... Args>
nb::object call_interrupt_deferred(nb::handle fn, Args&&... args) {
    nb::object result;
    run_interrupt_deferred([&] { result = fn(std::forward<Args>(args)...); });
    return result;
}

}  // namespace korvex::py
