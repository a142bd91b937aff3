#include "py/support/session/session_client.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <nanobind/stl/string.h>

#include "core/text/log_line.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_state.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/log_files.h"
#include "py/support/client/native_log.h"
#include "py/support/client/request_view.h"
#include "py/support/client/settings_names.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/python_defined.h"
#include "py/support/interp/values.h"
#include "py/support/session/close_batch.h"
#include "py/support/session/login_gate.h"

namespace korvex::py {

using namespace nb::literals;

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

using N = ClientNames;

std::string message_of(nb::handle value) {
    nb::object s = nb::steal(PyObject_Str(value.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return std::string(utf8(s));
}

// A number of seconds (a number, or text that reads as one).
double seconds(nb::handle value) {
    nb::object f = nb::steal(PyNumber_Float(value.ptr()));
    if (!f.is_valid()) throw nb::python_error();
    return PyFloat_AS_DOUBLE(f.ptr());
}

double interval_of(nb::handle settings) {
    return seconds(attr(settings, setting_name::interval_seconds));
}

// True once on_error was told of an outage within the settings' interval: later failures stay
// quiet.
bool outage_told(nb::handle self) {
    const double stamp = seconds(state(self, &N::last_disconnect_seconds));
    return !(now_seconds() - stamp > interval_of(settings_of(self)) &&
             !is_true(state(self, &N::last_disconnect_status)));
}

// What a step of the connected handler failed with: its text, and the exception caught (for
// its traceback).
struct StepFailure {
    std::string what;
    nb::object error;
};

// Runs `step`; what it failed with, or nothing. close() having begun (ClientClosed) is no
// failure of the step, nor KeyboardInterrupt or SystemExit: they pass.
template <class Step>
std::optional<StepFailure> failure_of(Step&& step) {
    try {
        step();
    } catch (const ClientClosed&) {
        throw;
    } catch (...) {
        nb::object error = guarded_failure();
        return StepFailure{message_of(error), error};
    }
    return std::nullopt;
}

// The log-in step of a new connection, its notice logged first, then the outage flag cleared:
// false when the connection has ended already (the receive thread told of its failure), and
// nothing is written on it.
bool log_in(nb::handle self, nb::handle notice, nb::handle socket, const Login& login) {
    log(self, notice);
    WritePass pass(self);
    if (!gate_login_begins(self, socket)) return false;
    set_state(self, &N::last_disconnect_status, nb::bool_(false));
    login(socket);
    return true;
}

// Tells the application that the connection is up, unless it has ended since its log-in (the
// receive thread told of its failure first): its machine is asked once the callback is read,
// right before the call.
void announce_connected(nb::handle self, nb::handle socket) {
    nb::object on_connected = state(self, &N::on_connected);
    if (gate_connection_ended(self, socket)) return;
    route_callback(client_route(self), on_connected);
}

// A step of the connected handler failed: on_error is told `failure_prefix` + its text, and the
// log gets the handler's own line and the traceback.
void connected_failed(nb::handle self, const char* failure_prefix, const StepFailure& failure) {
    tell_on_error(self, failure_prefix + failure.what,
                  {.unattended = true,
                   .line = to_str(kConnectedFailure + failure.what),
                   .error = failure.error});
}

// A connection without its log-in is of no use (a closed client's session is gone already).
void retire_unused(nb::handle self, nb::handle socket) {
    if (!closing(self) && is_set(socket)) socket.attr("shutdown")();
}

// The log-in step failed: requests waiting for it are refused, on_error is told, and then, also
// when telling it failed, the connection is retired so that the session reconnects.
void login_failed(nb::handle self, nb::handle socket, const char* failure_prefix,
                  const StepFailure& failure) {
    if (is_set(socket)) gate_login_failed(self, socket);
    try {
        connected_failed(self, failure_prefix, failure);
    } catch (...) {
        retire_unused(self, socket);
        throw;
    }
    retire_unused(self, socket);
}

// A second start's close of the session of the first, which lets the broker read what was
// written. A Ctrl-C that ends that wait ends the session at once instead, its drain too, so that
// the start's cleanup, which closes it again, does not wait for the broker either.
void close_previous(nb::handle session) {
    try {
        session.attr("close")();
    } catch (nb::python_error& e) {
        if (is_ordinary(e) || !closes_in_two_steps(session)) throw;
        session.attr("_close_begin")(nb::bool_(false));  // shut, where the interrupt came first
        if (nb::object socket = attr(session, "socket"); is_set(socket))
            socket.attr("shutdown")();  // the last connection's, draining
        throw;
    }
}

}  // namespace

// ---- state, start, servers and close ------------------------------------------------------

void init_session(nb::handle self) {
    set_state(self, &N::settings, nb::none());
    set_state(self, &N::session, nb::none());
    set_state(self, &N::logger, nb::none());
    set_state(self, &N::enabled, nb::bool_(false));
}

void init_disconnect_state(nb::handle self) {
    set_state(self, &N::last_disconnect_seconds, nb::int_(0));
    set_state(self, &N::last_disconnect_status, nb::bool_(false));
}

EndWaiting session_sends_ender(nb::handle self) {
    return [self] {
        nb::object session = session_of(self);
        if (!is_set(session)) return;
        nb::object end_sends = nb::getattr(session, "_end_sends", nb::none());
        if (!end_sends.is_none()) end_sends();
    };
}

MayWait off_session_threads(nb::handle self) {
    return [self] {
        nb::object session = session_of(self);
        if (!is_set(session)) return true;
        nb::object current = korvex::py::imported("threading").attr("current_thread")();
        for (const char* name : {"thread", "receive_thread"})
            if (nb::getattr(session, name, nb::none()).is(current)) return false;
        return true;
    };
}

nb::object open_session(nb::handle self, const SessionKeys& k, nb::handle settings,
                        nb::handle alive, nb::handle heads) {
    // A second start closes the session and logger of the first.
    if (nb::object old = session_of(self); is_set(old)) close_previous(old);
    if (nb::object old = logger_of(self); is_set(old)) old.attr("close")();
    gate_new_session(self);

    nb::module_ module = korvex::py::imported(k.module);
    nb::object logger_class = module.attr("BackgroundLogger");
    set_state(self, &N::logger, open_log(logger_class, k.log_file));
    // Settings of none (a start after close): the start fails on its first setting.
    // The session calls back into the client's five `_linkwell_on_*` methods (named in
    // client_state.h); `_linkwell_on_connected` is each family's handle_connected.
    return module.attr("Linkwell")(
        attr(settings, k.ip_key), attr(settings, k.port_key), alive, heads,
        "on_connected"_a = state(self, &N::handle_connected),
        nb::arg(client_name::on_disonnected) = state(self, &N::handle_disconnected),
        "on_alive"_a = state(self, &N::handle_alive),
        "on_message"_a = state(self, &N::handle_message),
        "on_error"_a = state(self, &N::handle_error));
}

void adopt_session(nb::handle self, nb::handle session) {
    run_interrupt_deferred([&] { set_state(self, &N::session, session); });
}

void connect_if_allowed(nb::handle self, StartTurn& turn) {
    if (!enabled(self)) return;
    if (attr(session_of(self), "host").is_none()) {
        turn.application([&] { tell_on_error(self, kNotAllowed); });
        log(self, kNotAllowed);
        return;
    }
    connect(self);
}

void connect(nb::handle self) {
    if (!enabled(self)) return;
    nb::object session = session_of(self);
    log(self, "connecting to server " + message_of(attr(session, "host")) + " " +
                  message_of(attr(session, "port")));
    gate_connect_asked(self);
    session.attr("connect")();
}

nb::object find_server(nb::handle servers, nb::handle name) {
    require_hashable(name, "servername", kServerNameWanted);
    const int found = PySequence_Contains(servers.ptr(), name.ptr());
    if (found < 0) throw nb::python_error();
    if (!found) return nb::object();
    return servers[name];
}

void switch_server(nb::handle self, nb::handle server) {
    nb::object session = session_of(self);
    nb::setattr(session, "host", attr(server, "ip"));
    nb::setattr(session, "port", attr(server, "port"));
    connect(self);
    log(self, kServerSetLine);
}

void close_client(nb::handle self, const std::function<void()>& clear) {
    auto turn = std::make_shared<CloseTurn>(self, session_sends_ender(self));
    gate_closed(self);
    if (clear) clear();
    set_state(self, &N::settings, nb::none());
    close_together(session_of(self), logger_of(self), std::move(turn));
}

nb::object refuse_not_enabled(nb::handle self, const char* module) {
    nb::object text = korvex::py::imported(module).attr("Error").attr("MSG011");
    tell_on_error(self, text);
    return nb::make_tuple(false, text);
}

// ---- connection handlers ------------------------------------------------------------------

bool closed(nb::handle self, nb::handle notice) {
    if (!closing(self)) return false;
    log(self, notice);
    return true;
}

void handle_login(nb::handle self, nb::handle notice, const Login& login,
                  const char* failure_prefix) {
    if (closed(self, notice)) return;
    // The connection told of, unless the session replaced it since: then its log-in is never
    // begun (the newer connection has its own).
    nb::object socket = gate_told_socket(self);
    if (!socket.is_valid()) return log(self, notice);
    try {
        bool logged_in = false;
        if (auto failure = failure_of([&] { logged_in = log_in(self, notice, socket, login); }))
            return login_failed(self, socket, failure_prefix, *failure);
        if (!logged_in) return;
        if (auto failure = failure_of([&] { announce_connected(self, socket); }))
            connected_failed(self, failure_prefix, *failure);
    } catch (const ClientClosed&) {
        // close() has begun: the connection goes with it
    }
}

void handle_disconnected(nb::handle self, nb::handle notice) {
    if (closed(self, notice)) return;
    gate_connection_failed(self);
    log(self, notice);
    double stamp = seconds(state(self, &N::last_disconnect_seconds));
    if (stamp == 0) {
        stamp = now_seconds();
        set_state(self, &N::last_disconnect_seconds, nb::float_(stamp));
    }
    const double now = now_seconds();
    if (now - stamp > interval_of(settings_of(self)) &&
        !is_true(state(self, &N::last_disconnect_status))) {
        // State first, so a handler running beside this one cannot tell of the same outage.
        set_state(self, &N::last_disconnect_seconds, nb::float_(now));
        set_state(self, &N::last_disconnect_status, nb::bool_(true));
        tell_on_error(self, nb::str("disconnected"), {.unattended = true});
    }
    route_callback(unattended_route(self), state(self, &N::on_disonnected));
}

void handle_error(nb::handle self, nb::handle error, const char* failure_prefix,
                  TellingOrder order) {
    if (closed(self, error)) return;
    log_and_tell(
        order, [&] { log(self, error); },
        [&] {
            if (!outage_told(self))
                tell_on_error(self, concat(nb::str(failure_prefix), text_of(error)),
                              {.unattended = true});
        });
}

void message_failed(nb::handle self, const std::string& what, nb::handle error) {
    nb::object text = to_str(kMessageFailure + what);
    tell_on_error(self, text, {.unattended = true, .line = text, .error = error});
}

void handle_alive(nb::handle self, nb::handle notice) {
    log(self, notice);
}

CallbackRoute client_route(nb::handle self) {
    return {.set_when = SetWhen::kNotNone, .error_to = ErrorTo::kOnError, .owner = self};
}

CallbackRoute unattended_route(nb::handle self) {
    return {.set_when = SetWhen::kNotNone, .error_to = ErrorTo::kOnErrorUnattended, .owner = self};
}

void add_handler_methods(MethodTable& methods,
                         std::function<void(nb::handle, nb::handle)> handle_message,
                         std::function<void(nb::handle, nb::handle)> handle_connected,
                         std::function<void(nb::handle, nb::handle)> handle_error) {
    methods.def1(state_name(&N::handle_message), {"message"}, "", "", std::move(handle_message));
    methods.def1(state_name(&N::handle_connected), {"error"}, "", "", std::move(handle_connected));
    methods.def1(state_name(&N::handle_disconnected), {"error"}, "", "", &handle_disconnected);
    methods.def1(state_name(&N::handle_alive), {"error"}, "", "", &handle_alive);
    methods.def1(state_name(&N::handle_error), {"error"}, "", "", std::move(handle_error));
}

nb::object callback_method(const char* doc, bool none_callback) {
    auto call = [](nb::handle self, nb::handle fn, nb::args args) {
        route_callback(client_route(self), fn, args);
    };
    if (!doc && none_callback)
        return instance_method(nb::cpp_function(call, nb::name("_callback"), nb::arg("self"),
                                                nb::arg("callback").none(), nb::arg("args")));
    if (!doc) return instance_method(nb::cpp_function(call, nb::name("_callback")));
    if (none_callback)
        return instance_method(nb::cpp_function(call, nb::name("_callback"), nb::arg("self"),
                                                nb::arg("callback").none(), nb::arg("args"), doc));
    return instance_method(nb::cpp_function(call, nb::name("_callback"), nb::arg("self"),
                                            nb::arg("callback"), nb::arg("args"), doc));
}

// ---- helpers for the clients' own steps ---------------------------------------------------

void log(nb::handle self, nb::handle value) {
    nb::object logger = logger_of(self);
    if (is_set(logger) && !log_natively(logger, value)) logger.attr("log")(value);
}

void log(nb::handle self, const std::string& text) {
    nb::object logger = logger_of(self);
    if (is_set(logger) && !log_natively(logger, std::string_view(text)))
        logger.attr("log")(to_str(text));
}

void log_line(nb::handle self, const text::LogLine& line) {
    nb::object logger = logger_of(self);
    if (!is_set(logger) || log_line_natively(logger, line)) return;
    std::string rendered;
    text::render_log_line(rendered, line.encoded(), false);
    logger.attr("log")(to_str(rendered));
}

}  // namespace korvex::py
