/*
 * Sends an exception raised by application code where its route says: back to the caller, to
 * on_error, to on_error and the logger, or to the logger with the unraisable hook as a fallback.
 * The handler and logger are read from the route's owner each time an error arrives, unless the
 * route carries its own on_error.
 */
#include "py/support/callback.h"

#include <string>

#include "py/support/args.h"
#include "py/support/client_state.h"
#include "py/support/pyops.h"

namespace korvex::py {

namespace {

// str(error), or empty when that fails.
std::string text_or_empty(nb::handle error) {
    // PyObject_Str gives a new reference; when it fails, the pending error is cleared so the
    // caller gets "" and nothing stays raised.
    nb::object text = nb::steal(PyObject_Str(error.ptr()));
    if (!text.is_valid()) {
        PyErr_Clear();
        return {};
    }
    return std::string(utf8(text));
}

nb::object handler_of(const CallbackRoute& route) {
    // A route's own handler, such as a session's, wins over the owner's on_error attribute.
    if (route.on_error.is_valid()) return nb::borrow(route.on_error);
    return state(route.owner, &ClientNames::on_error);
}

void to_logger(const CallbackRoute& route, nb::handle line) {
    // The logger takes the line only if it counts as set under the route's own SetWhen rule.
    nb::object logger = logger_of(route.owner);
    if (counts_as_set(logger, route.set_when)) logger.attr("log")(line);
}

}  // namespace

bool counts_as_set(nb::handle fn, SetWhen when) {
    if (!fn.is_valid() || fn.is_none()) return false;
    if (when == SetWhen::kNotNone) return true;
    // A failing truth test gives -1: kTruthy raises it, while kNotFalse clears it, and -1 != 0
    // then counts the callback as set.
    const int truth = PyObject_IsTrue(fn.ptr());
    if (truth < 0) {
        if (when == SetWhen::kTruthy) throw nb::python_error();
        PyErr_Clear();
    }
    return truth != 0;
}

void route_error(const CallbackRoute& route, nb::handle error) {
    switch (route.error_to) {
        case ErrorTo::kCaller:
            // Re-raises the exception with its own type so that the caller's guard sees the
            // original.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            throw nb::python_error();
        case ErrorTo::kOnError:
            if (nb::object handler = handler_of(route); counts_as_set(handler, route.set_when))
                handler(error);
            return;
        case ErrorTo::kOnErrorAndLog: {
            // The line is built once, so on_error and the logger receive the same prefix + text.
            const std::string line = route.prefix + text_or_empty(error);
            if (nb::object handler = handler_of(route); counts_as_set(handler, route.set_when))
                handler(to_str(line));
            to_logger(route, to_str(line));
            return;
        }
        case ErrorTo::kLogOrUnraisable: {
            nb::object logger = logger_of(route.owner);
            if (counts_as_set(logger, route.set_when))
                logger.attr("log")(concat(nb::str(route.prefix), text_of(error)));
            else
                report_unraisable(error, route.where);
            return;
        }
    }
}

void report_unraisable(nb::handle error, const char* where) {
    // The exception is made current because PyErr_WriteUnraisable reports and clears the current
    // exception.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    nb::object context = nb::str(where);
    PyErr_WriteUnraisable(context.ptr());
}

}  // namespace korvex::py
