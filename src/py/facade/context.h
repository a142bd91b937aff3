// What the facade's methods share: the module namespace (names that reach it through star
// imports are looked up there when used) and a few small steps every method takes.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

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
using py::query_value;
using py::reply_json;
using py::set_state;
using py::settings_of;
using py::state;
using py::text_of;
using py::text_utf8;

// The module namespace of korvex.korvex: one handle for the module, set once at its load and
// kept for the life of the process; global(name) looks `name` up in it.
nb::handle& module_globals();
nb::object global(const char* name);

// "prefix" + str(value), the way every log line and on_error text is formed.
nb::str prefixed(const char* prefix, nb::handle value);

// Where the facade's own texts go: log() through its logger (which must be set),
// log_if_logger() only when it has one (truth test); on_error is told through the callback
// router's tell_on_error (callback.h), as every client's is.
void log(nb::handle self, nb::handle text);
void log_if_logger(nb::handle self, nb::handle text);

}  // namespace korvex::facade
