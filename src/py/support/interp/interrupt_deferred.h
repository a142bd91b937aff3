// Calls of Python code that takes a Python-level lock (threading.Event.set, a reply queue's get,
// Thread.start, Thread.join) or whose errors the interpreter drops (a weak reference's callback
// when an object goes, the display of a traceback), with the signals held back until they
// return. The interpreter raises what a signal's handler raises (KeyboardInterrupt for Ctrl-C,
// SystemExit from many a SIGTERM handler) after any call inside Python code, also right after
// `Condition.__enter__` took its lock and before the `with` block that releases it: the lock then
// stays held for good, and every later call that takes it waits for ever; and one raised inside
// a callback whose error the interpreter only prints is lost. So on the main thread, where the
// handlers run, such a call runs with every signal that has a Python handler (the interpreter's
// own handler installed) noted instead of delivered; once the call has returned (or raised),
// each signal noted meanwhile is delivered again and its handler runs, raising what it raises.
// Off the main thread, and for signals ignored, left to their default action, handled by native
// code or of a fault (SIGSEGV and the like), the call runs as it is. Runs with the interpreter
// lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>

#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/python_lock_call.h"

namespace korvex::py {

namespace nb = nanobind;

// Runs `call`; what a handler of a signal that came meanwhile raises is thrown once it has
// returned, before what `call` threw. One that came before is raised before `call` runs.
// REQUIRES: the lock is held.
void run_interrupt_deferred(const std::function<void()>& call);

// Runs `call` with the signals held back the same way, where what their handlers raise may not
// be raised (a destructor): a signal that came meanwhile is handed back to the interpreter
// pending, and its handler runs at the interpreter's next check (in the caller's code, at the
// latest). What `call` throws goes on. REQUIRES: the lock is held.
void run_interrupt_held(const std::function<void()>& call);

// Runs `call` where no exception may leave (a destructor, a noexcept path); never throws. An
// ordinary error it raises goes to the interpreter's unraisable hook, which names `where`; a
// KeyboardInterrupt or SystemExit is raised on the main thread at the interpreter's next check,
// or is merged into an exception already on its way out, which reaches the caller.
// REQUIRES: the lock is held.
void run_unthrowing(const char* where, const std::function<void()>& call) noexcept;

// fn(args...) of Python objects run by run_interrupt_deferred; its result. Every call of Python
// code that takes a Python-level lock goes through here, marked as a Python-lock call
// (python_lock_call.h): a call of the library made inside it on this thread is refused.
template <class... Args>
nb::object call_interrupt_deferred(nb::handle fn, const Args&... args) {
    nb::object result;
    run_interrupt_deferred([&] {
        PythonLockCall marked;
        result = call_object(fn, args...);
    });
    return result;
}

// Stores `value` in `slot`, the object it held released with the signals held back: the release
// of a thread object runs Python code (its weak references' callbacks), whose errors the
// interpreter drops. What a signal that came meanwhile raises is raised once it is stored. The
// release is a Python-lock call (python_lock_call.h).
// REQUIRES: the lock is held.
void replace_interrupt_deferred(nb::object& slot, nb::object value);

}  // namespace korvex::py
