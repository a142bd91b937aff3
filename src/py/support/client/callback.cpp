/*
 * Carries out the router declared in callback.h: counts_as_set decides whether a callable is set,
 * route_error dispatches on a route's ErrorTo, and tell_on_error is the one path to on_error. Each
 * entry point first calls end_if_back_in_package, so a child forked on a package thread ends
 * before anything is routed. Unattended telling catches only ordinary exceptions of on_error, logs
 * the given line and tracebacks, and then hands on_error's own failure to the unraisable hook.
 */
#include "py/support/client/callback.h"

#include <string>

#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/values.h"

namespace korvex::py {

namespace {

// The on_error that takes an error of `route`: the route's own handler when it names one (a
// session's), else the owner's on_error attribute as it is now.
nb::object handler_of(const CallbackRoute& route) {
    if (route.on_error.is_valid()) return nb::borrow(route.on_error);
    return state(route.owner, &ClientNames::on_error);
}

// The traceback of `error`, one log entry per line as the interpreter prints it, to the
// client's logger; nothing when the exception has no traceback (one raised by native code).
void log_traceback(nb::handle owner, nb::handle error) {
    // Only exception instances are traced; one raised by native code has no traceback, so trace is
    // unset and nothing is logged.
    if (!error.is_valid() || !PyExceptionInstance_Check(error.ptr())) return;
    nb::object trace = nb::steal(PyException_GetTraceback(error.ptr()));
    nb::object logger = logger_of(owner);
    if (!is_set(trace) || !is_set(logger)) return;
    nb::object lines =
        korvex::py::imported("traceback").attr("format_exception")(error.type(), error, trace);
    // The formatted parts are joined and then split, so each printed line becomes its own log
    // entry, even where one part spans several lines.
    for (nb::handle line : nb::str("").attr("join")(lines).attr("splitlines")())
        logger.attr("log")(line);
}

}  // namespace

bool counts_as_set(nb::handle fn, SetWhen when) {
    if (!fn.is_valid() || fn.is_none()) return false;
    if (when == SetWhen::kNotNone) return true;
    const int truth = PyObject_IsTrue(fn.ptr());
    if (truth < 0) {
        if (when == SetWhen::kTruthy) throw nb::python_error();
        // For kNotFalse the failed test is dropped, and truth -1 still makes the callback count as
        // set.
        clear_ordinary_error();
    }
    return truth != 0;
}

void route_error(const CallbackRoute& route, nb::handle error) {
    // Runs before the switch, so a forked child ends even on the kCaller path.
    end_if_back_in_package(error);
    switch (route.error_to) {
        case ErrorTo::kCaller:
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw nb::python_error();
        case ErrorTo::kOnError:
            if (nb::object handler = handler_of(route); counts_as_set(handler, route.set_when))
                detail::invoke(handler, error);
            return;
        case ErrorTo::kOnErrorUnattended:
            return tell_on_error(route.owner, error, {.unattended = true});
        case ErrorTo::kOnErrorAndLog: {
            // The same str is both on_error's argument and the logged line, and the original
            // exception's traceback is logged as well.
            nb::object line = to_str(route.prefix + text_or_empty(error));
            return tell_on_error(route.owner, line,
                                 {.unattended = true, .line = line, .error = error});
        }
        case ErrorTo::kLogOrUnraisable: {
            nb::object logger = logger_of(route.owner);
            if (counts_as_set(logger, route.set_when))
                logger.attr("log")(concat(nb::str(route.prefix), text_of(error)));
            else
                pass_unraisable(error, route.where);
            return;
        }
    }
}

void tell_on_error(nb::handle owner, nb::handle text, const Telling& how) {
    end_if_back_in_package(how.error);
    nb::object handler = state(owner, &ClientNames::on_error);
    // Attended, on_error goes through the unguarded route, so an exception it raises reaches the
    // caller and nothing is logged here.
    if (!how.unattended) return route_callback(unguarded(), handler, text);
    nb::object failure;
    if (counts_as_set(handler, SetWhen::kNotNone)) {
        try {
            detail::invoke(handler, text);
        } catch (nb::python_error& e) {
            // KeyboardInterrupt and SystemExit are not ordinary and are rethrown before any
            // logging.
            if (!is_ordinary(e)) throw;
            failure = exception_of(e);
        }
    }
    // The order is the line, then the failure's traceback, then on_error's own failure, so the log
    // reads in the order things went wrong.
    nb::object logger = logger_of(owner);
    if (how.line.is_valid() && is_set(logger)) logger.attr("log")(how.line);
    log_traceback(owner, how.error);
    if (!failure.is_valid()) return;
    if (is_set(logger))
        logger.attr("log")(concat(nb::str("on_error -Exception "), to_str(text_or_empty(failure))));
    log_traceback(owner, failure);
    // The hook names the handler object itself as the place of the failure.
    pass_unraisable(failure, handler);
}

void tell_on_error(nb::handle owner, const std::string& text, const Telling& how) {
    tell_on_error(owner, to_str(text), how);
}

void pass_unraisable(nb::handle error, const char* where) {
    pass_unraisable(error, nb::str(where));
}

void pass_unraisable(nb::handle error, nb::handle where) {
    end_if_back_in_package(error);
    // Raised again with its own traceback, which the hook then prints.
    run_interrupt_deferred([&] {
        PyObject* value = error.ptr();
        Py_INCREF(value);
        compat::raise(value);
        // PyErr_WriteUnraisable reports the exception just raised and clears it, so none is left
        // pending after the lambda.
        PyErr_WriteUnraisable(where.ptr());
    });
}

void discard_unraisable(nb::python_error& error, const char* where) {
    // The exception object is taken from the caught error before it is discarded, because the fork
    // check needs it.
    end_if_back_in_package(exception_of(error));
    run_interrupt_deferred([&] { error.discard_as_unraisable(where); });
}

}  // namespace korvex::py
