// The state of a service client object, named once: every attribute that the client bases
// (session, quote, trade and account clients) read or write on the object, as interpreter
// names interned once (per module that links this library) and kept past the interpreter's
// teardown. A misspelt name is a build error here, not an AttributeError on a rare reconnect.
// Every accessor needs the interpreter lock and raises the interpreter's exception when the
// attribute is missing.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// Every text below is a published spelling that applications and subclasses rely on
// (`on_disonnected` beside the account clients' `on_disconnected`, `_limmiter`): keep them.
// The session (`Linkwell`) takes and holds its disconnect callback under the same `on_disonnected`.
// clang-format off
#define KORVEX_CLIENT_STATE(X)                                                                \
    /* the session side */                                                                    \
    X(settings, "_usersettings") X(session, "_linkwell") X(enabled, "_enabled")              \
    X(logger, "logger") X(last_disconnect_seconds, "last_disconnect_seconds")                 \
    X(last_disconnect_status, "last_disconnect_status") X(timeoutinterval, "timeoutinterval") \
    /* the handlers the client gives its session */                                           \
    X(handle_connected, "_linkwell_on_connected")                                             \
    X(handle_disconnected, "_linkwell_on_disconnected")                                       \
    X(handle_alive, "_linkwell_on_alive") X(handle_message, "_linkwell_on_message")           \
    X(handle_error, "_linkwell_on_error")                                                     \
    /* the requests of the trade and account clients */                                       \
    X(limiter, "_limmiter") X(protocol, "_replylogic") X(httpclient, "httpclient")            \
    /* the application's callbacks */                                                         \
    X(on_error, "on_error") X(on_connected, "on_connected")                                   \
    X(on_disonnected, "on_disonnected") X(on_disconnected, "on_disconnected")                 \
    X(on_reply, "on_reply") X(on_match, "on_match")
// clang-format on

// The same texts as constants, for tables built at compile time: client_name::on_disonnected.
namespace client_name {
#define KORVEX_CLIENT_TEXT(member, text) inline constexpr const char member[] = text;
KORVEX_CLIENT_STATE(KORVEX_CLIENT_TEXT)
#undef KORVEX_CLIENT_TEXT
}  // namespace client_name

struct ClientNames {
#define KORVEX_CLIENT_NAME(member, text) PyObject* member = nullptr;
    KORVEX_CLIENT_STATE(KORVEX_CLIENT_NAME)
#undef KORVEX_CLIENT_NAME
};

// The names, made at first use (with the interpreter lock held) and never released.
// The handlers are the client's methods for its session's events (session_client.h); the
// callbacks are the application's.
const ClientNames& client_names();

// One attribute of a client object by its name in ClientNames: state(self, &ClientNames::session).
using ClientName = PyObject* ClientNames::*;
nb::object state(nb::handle self, ClientName name);
// The attribute, or none when the object does not have it (yet).
nb::object state_or_none(nb::handle self, ClientName name);
void set_state(nb::handle self, ClientName name, nb::handle value);
// The name as UTF-8 text (a method's name when the class is made).
const char* state_name(ClientName name);

}  // namespace korvex::py
