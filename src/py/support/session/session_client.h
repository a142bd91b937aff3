// What the TCP service clients (quote and trade) share: the session's state on the client
// object, its opening and closing, the connect step, the switch to another server, and the
// connection handlers' common shape. Each client supplies what differs: its heartbeat, accepted
// heads, log-in step and texts. Every field is an attribute of the client object, named once in
// client_state.h and read anew at each use with the interpreter lock held (a request reads the
// settings, session and logger once, at its start: request_view.h). The handlers run on
// the session's threads; the application's callbacks are called through the callback router
// (callback.h) on the same thread.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <string>

#include "core/text/log_line.h"
#include "py/support/client/callback.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/refusal.h"
#include "py/support/client/request_view.h"
#include "py/support/client/telling_order.h"
#include "py/support/interp/values.h"
#include "py/support/session/login_gate.h"

namespace korvex::py {

namespace nb = nanobind;

class MethodTable;

// The settings and names that place a client: its module (where names are resolved when used),
// its log file and the keys of its settings. The first member of every client table.
struct SessionKeys {
    const char* module;    // full module name: "korvex.quote.pelquin"
    const char* log_file;  // "pelquin.txt"
    const char* auth_key;  // settings keys: the entitlement,
    const char* ip_key;    // the default server's address and port,
    const char* port_key;
    const char* servers_key;  // and the server list
};

// ---- state, start, servers and close ------------------------------------------------------

// The fields every new client starts with: no settings, session or logger, not enabled.
void init_session(nb::handle self);
// The state of telling on_error of an outage, none seen yet.
void init_disconnect_state(nb::handle self);
// What a start or close of a TCP client ends first (lifecycle.h): the writes that wait for its
// session's socket.
EndWaiting session_sends_ender(nb::handle self);
// A start may wait for another thread's start or close unless it runs on one of the client's
// session threads, which that start or close may itself wait for.
MayWait off_session_threads(nb::handle self);
// Closes the session and logger of an earlier start, makes the logger and a session on the
// address of `settings` (the start's) with the client's handlers, heartbeat `alive` and
// `heads`; returns it. REQUIRES: the caller holds the client's StartTurn.
nb::object open_session(nb::handle self, const SessionKeys& k, nb::handle settings,
                        nb::handle alive, nb::handle heads);
// Makes `session` (open_session's) the client's: the session it replaces goes with its thread
// objects, whose release runs Python code, and a Ctrl-C meanwhile is raised once it is done.
void adopt_session(nb::handle self, nb::handle session);
// The end of start(), once `_linkwell` and `_enabled` are set and the client is up: connects an
// enabled client, or tells on_error and logs that it may not connect when it has no address (what
// the application's on_error raises there reaches the caller of start(), the client started).
void connect_if_allowed(nb::handle self, StartTurn& turn);
// Connects the session when the client is enabled, after the line "connecting to server ...".
void connect(nb::handle self);
// The server row `name` of the mapping `servers`; a null object when there is none.
nb::object find_server(nb::handle servers, nb::handle name);
// Points the session at `server`, connects and logs "set_severbyname OK".
void switch_server(nb::handle self, nb::handle server);
// close(): the client is no longer enabled (CloseTurn); once the writes in progress on its session
// have ended (a write that waits for the socket ends at once, refused as a request after close) and
// requests waiting for a log-in have stopped waiting, `clear` clears what the family keeps, the
// settings are dropped, and the session and logger are closed (close_batch.h: inside a logout,
// the session's drain ends with the logout's others).
void close_client(nb::handle self, const std::function<void()>& clear = {});
// The refusal of a client that is not enabled: tells on_error Error.MSG011 of `module` and returns
// the pair (False, text).
nb::object refuse_not_enabled(nb::handle self, const char* module);

// The socket a request (an order, an amendment, a snapshot query) is written on, as the log-in
// gate gives it (gate_request_socket), into `socket`; when the gate gives none, the refusal that
// refuse(code) makes of the request's code (refusal_code: "MSG011" once the writes of the
// client's start have ended, else "MSG014").
template <class Refuse>
Refusal request_socket(nb::handle self, nb::object& socket, Refuse&& refuse) {
    socket = gate_request_socket(self);
    if (is_set(socket)) return {};
    return refuse(refusal_code(self));
}

// ---- connection handlers ------------------------------------------------------------------
// A client handles its session's events in the methods _linkwell_on_connected, ..._on_message
// (handle_* here), on the session's threads with the interpreter lock held; the application's
// own callbacks (on_connected, on_disonnected, on_error, ...) are called from them.

// The heads of the texts with which a failing connected or frame handler tells and logs its
// failure. They lack the handler's leading underscore: published spellings, keep.
inline constexpr const char kConnectedFailure[] = "linkwell_on_connected -Exception ";
inline constexpr const char kMessageFailure[] = "linkwell_on_message -Exception ";

// An event once close() has begun (the client's machine says so): it is logged (when a logger is
// left) and dropped.
bool closed(nb::handle self, nb::handle notice);
// The log-in step of a new connection: writes its connect frame (and what follows it) on
// `socket`, the session's socket when the connection was made. It runs inside a write pass
// (request_view.h): once close() has begun, the log-in is dropped without on_error told.
using Login = std::function<void(nb::handle socket)>;
// The connected event: logs the notice, clears the outage flag and runs `login`; on_error is
// told of a failure as `failure_prefix` + its text, and the log gets it with its traceback
// (tell_on_error, callback.h). A log-in that failed (its frames could not be built or
// written) leaves the connection of no use: it is then retired (its socket's shutdown()), so the
// session reconnects. on_connected is called last, inside the guarded stretch: an on_error that
// raises while told of on_connected's exception counts as a failure of the handler.
void handle_login(nb::handle self, nb::handle notice, const Login& login,
                  const char* failure_prefix);
// The disconnected event: on_error told of the outage (once per interval) and on_disonnected.
void handle_disconnected(nb::handle self, nb::handle notice);
// A connection error, told to on_error as `failure_prefix` + its text unless an outage was told
// within the settings' interval; logged before or after as `order` says.
void handle_error(nb::handle self, nb::handle error, const char* failure_prefix,
                  TellingOrder order);
// A received frame, package or callback that failed on a connection's thread: on_error is told
// "linkwell_on_message -Exception <what>", the log gets the same line and the traceback of
// `error` (when given), and the frames after it are still handed over.
void message_failed(nb::handle self, const std::string& what, nb::handle error = {});
void handle_alive(nb::handle self, nb::handle notice);

// The route of a client's callbacks: set when not None; an exception goes to on_error (when not
// None), and one that on_error raises goes to the caller.
CallbackRoute client_route(nb::handle self);
// The same where the caller has nowhere to send a failure of on_error (a connection event that
// no guard covers): it is logged and goes to the unraisable hook (tell_on_error, callback.h).
CallbackRoute unattended_route(nb::handle self);

// The session's handler methods in class order: _linkwell_on_message, _on_connected,
// _on_disconnected, _on_alive, _on_error; the client gives its message, connected and error
// handlers.
void add_handler_methods(MethodTable& methods,
                         std::function<void(nb::handle, nb::handle)> handle_message,
                         std::function<void(nb::handle, nb::handle)> handle_connected,
                         std::function<void(nb::handle, nb::handle)> handle_error);
// _callback(callback, *args) as a class attribute; with `doc` it names its parameters and has
// this help (a None callback accepted when `none_callback`).
nb::object callback_method(const char* doc, bool none_callback);

// ---- helpers for the clients' own steps ---------------------------------------------------

void log(nb::handle self, nb::handle value);  // to the client's logger, when it has one
void log(nb::handle self, const std::string& text);
// The line `line` stands for, its values given their text form off the caller's thread when the
// logger is the package's own.
void log_line(nb::handle self, const text::LogLine& line);

}  // namespace korvex::py
