// The callback router: the one way native code calls the application's code (callbacks and
// on_error). Each call names its route: what counts as a set callback, and where an exception
// the callback raises goes. The caller holds the interpreter lock; the call runs on the
// caller's thread. An exception reaches the caller only where its route says so. A call that
// forked the process on a thread of the package ends the child when it returns or raises, before
// anything is routed (forked_thread.h).
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <type_traits>
#include <utility>

#include "py/support/client/client_state.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/forked_thread.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/pycompat.h"

namespace korvex::py {

namespace nb = nanobind;

// What counts as a set callback (and a set on_error or logger on the way of its error).
enum class SetWhen {
    kNotNone,   // anything but None: the clients
    kTruthy,    // true, as `if fn:` tests it (a failing test raises): the facade
    kNotFalse,  // not None and not false; a failing truth test counts as set: the session
};
bool counts_as_set(nb::handle fn, SetWhen when);

// Where an exception raised by the callback goes.
enum class ErrorTo {
    kCaller,             // raised to the caller, whose own guard handles it
    kOnError,            // on_error(exception); an exception of on_error is raised to the caller
    kOnErrorUnattended,  // on_error(exception); an exception of on_error is held back from
                         // the caller, as tell_on_error holds it back unattended (a
                         // connection's thread)
    kOnErrorAndLog,      // on_error(prefix + its text), then that line and the exception's
                         // traceback to the logger, as tell_on_error does unattended; a text
                         // that fails reads as empty
    kLogOrUnraisable,    // prefix + its text to the logger; with no logger, the interpreter's
                         // unraisable hook. KeyboardInterrupt and SystemExit go to the caller.
};

struct CallbackRoute {
    SetWhen set_when;
    ErrorTo error_to;
    nb::handle owner = {};     // the object whose on_error and logger take the error, read then
    nb::handle on_error = {};  // the handler itself instead of the owner's (a session's own)
    const char* prefix = "";   // kOnErrorAndLog, kLogOrUnraisable
    const char* where = "";    // kLogOrUnraisable: what the unraisable hook names
};

// The route of a call whose caller guards it: set when not None, its exception raised.
inline CallbackRoute unguarded() {
    return {.set_when = SetWhen::kNotNone, .error_to = ErrorTo::kCaller};
}

// Sends `error`, an exception raised by application code, where `route` says.
void route_error(const CallbackRoute& route, nb::handle error);

namespace detail {
// A Python object as it is, anything else converted.
template <class Arg>
auto as_object(Arg&& arg) {
    if constexpr (std::is_base_of_v<nb::handle, std::remove_cvref_t<Arg>>)
        return nb::handle(arg);
    else
        return nb::cast(std::forward<Arg>(arg));
}

template <class... Args>
void invoke_unwatched(nb::handle fn, Args&&... args) {
    if constexpr (sizeof...(Args) == 1 &&
                  (std::is_same_v<std::remove_cvref_t<Args>, nb::args> && ...)) {
        nb::object result = nb::steal(PyObject_Call(fn.ptr(), args.ptr()..., nullptr));
        if (!result.is_valid()) throw nb::python_error();
    } else {
        call_object(fn, as_object(std::forward<Args>(args))...);
    }
}

// fn(args...), application code: a child that it forked on a thread of the package ends when it
// returns or raises, and one that other code the package ran forked ends before it
// (forked_thread.h).
template <class... Args>
void invoke(nb::handle fn, Args&&... args) {
    end_if_back_in_package();  // code the package ran since forked the process
    const ForkWatch watch;
    try {
        invoke_unwatched(fn, std::forward<Args>(args)...);
    } catch (nb::python_error& e) {
        watch.raised(e);
        throw;
    }
    watch.returned();
}
}  // namespace detail

// Calls fn(args...) when it counts as set, and routes an exception it raises. A single nb::args
// argument is unpacked, as fn(*args).
template <class... Args>
void route_callback(const CallbackRoute& route, nb::handle fn, Args&&... args) {
    if (!counts_as_set(fn, route.set_when)) return;
    if (route.error_to == ErrorTo::kCaller) return detail::invoke(fn, std::forward<Args>(args)...);
    nb::object error;
    try {
        detail::invoke(fn, std::forward<Args>(args)...);
        return;
    } catch (nb::python_error& e) {
        if (route.error_to == ErrorTo::kLogOrUnraisable && !is_ordinary(e)) throw;
        error = compat::exception_of(e);
    }
    route_error(route, error);
}

// Calls the callback `name` of `self` (a client) when it is not None; an exception it raises
// goes to the caller (unguarded()), whose own guard handles it.
template <class... Args>
void call_if_set(nb::handle self, ClientName name, Args&&... args) {
    route_callback(unguarded(), state(self, name), std::forward<Args>(args)...);
}

// How on_error is told of a failure: on the caller's thread an exception it raises reaches the
// caller; on a connection's thread (`unattended`), where no caller waits, the failure is also
// logged and an exception of on_error is held back from the thread.
struct Telling {
    bool unattended = false;  // a connection's thread: see tell_on_error
    nb::handle line = {};     // unattended: the line logged after on_error, when given
    nb::handle error = {};    // unattended: the exception behind the failure, its traceback logged
};

// Tells the application of a failure: on_error(text) of `owner` (a client or the facade) when it
// is not None; the one way the package does it. Unattended, `how.line` then goes to the owner's
// logger with the traceback of `how.error`, and an exception that on_error raises is logged with
// its traceback ("on_error -Exception " + its text) and passed to the interpreter's unraisable
// hook, so the connection and the frames after this one go on. KeyboardInterrupt and SystemExit
// always reach the caller.
void tell_on_error(nb::handle owner, nb::handle text, const Telling& how = {});
void tell_on_error(nb::handle owner, const std::string& text, const Telling& how = {});

// Passes an exception that has nowhere else to go (like an error in a destructor) to the
// interpreter's unraisable hook, with its traceback, so it is seen and never lost silently.
// `where` is what the hook names: a text, or the object whose call failed. The hook's display of
// the traceback runs Python code whose errors it drops: a Ctrl-C meanwhile is raised once it is
// done (interrupt_deferred.h).
void pass_unraisable(nb::handle error, const char* where);
void pass_unraisable(nb::handle error, nb::handle where);
// The same for a caught error, which is then done with.
void discard_unraisable(nb::python_error& error, const char* where);

}  // namespace korvex::py
