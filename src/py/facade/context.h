// What the facade's methods share: the module namespace (names that reach it through star
// imports are looked up there when used) and a few small steps every method takes.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "py/support/client/callback.h"
#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/namespaces.h"
#include "py/support/interp/reply_json.h"
#include "py/support/interp/values.h"

namespace korvex::facade {

namespace nb = nanobind;
using namespace nb::literals;
using N = py::ClientNames;  // the attributes the facade and its clients share
using py::concat;
using py::exception_of;
using py::guarded_failure;
using py::is_ordinary;
using py::is_true;
using py::logger_of;
using py::reply_json;
using py::set_state;
using py::settings_of;
using py::state;
using py::text_of;
using py::text_utf8;

// The module namespace of korvex.korvex, kept for the life of the process.
inline nb::handle& module_globals() {
    static nb::handle globals;
    return globals;
}

inline nb::object global(const char* name) {
    return py::lookup_global(module_globals(), name);
}

inline nb::str str(const std::string& text) {
    return nb::str(text.data(), text.size());
}

// "prefix" + str(value), the way every log line and report text is formed.
inline nb::str prefixed(const char* prefix, nb::handle value) {
    return nb::borrow<nb::str>(concat(nb::str(prefix), text_of(value)));
}

inline void log(nb::handle self, nb::handle text) {
    logger_of(self).attr("log")(text);
}

// Logs through the facade's logger when it has one (truth test).
inline void log_if_logger(nb::handle self, nb::handle text) {
    nb::object logger = logger_of(self);
    if (is_true(logger)) logger.attr("log")(text);
}

// Calls the application's on_error with one text when it is set.
inline void notify(nb::handle self, nb::handle text) {
    py::route_callback(py::unguarded(), state(self, &N::on_error), text);
}

}  // namespace korvex::facade
