// The session side shared by the quote clients: start and close, server choice, the connection
// handlers and the disconnect-report rule. A client is this base plus its table of texts and
// settings keys and its two own steps: the replay of its registrations after each connect and
// the dispatch of received frames. Every field the application sees is an attribute of the
// client object; the base reads them anew at each event, with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvex::py {

namespace nb = nanobind;

struct QuoteClientTable {
    const char* module;    // full module name, where the client resolves its names
    const char* log_file;  // "pelquin.txt"
    const char* auth_key;  // settings keys
    const char* ip_key;
    const char* port_key;
    const char* servers_key;
    std::vector<std::string> kinds;  // per kind "<key>": fields i<key>_queue/_temp/_subscribes
    std::string accepted_heads;      // first bytes handed to the message handler
    std::string (*alive_frame)();    // heartbeat probe of the session
    std::string (*connect_frame)(std::string_view userid);
    void (*replay)(nb::handle self);  // registers every stored subscription again
    // Hands the session's received frames to a native receiver instead of on_message; none:
    // frames arrive through on_message.
    void (*attach)(nb::handle self, nb::handle session) = nullptr;
};

// Per-object fields of a new client (the constructor's state).
void init_client(nb::handle self, const QuoteClientTable& t);

// Operations; each takes the client object.
void start(nb::handle self, const QuoteClientTable& t);
void connect(nb::handle self);
nb::object get_current_server(nb::handle self, const QuoteClientTable& t);
nb::object get_server_list(nb::handle self, const QuoteClientTable& t);
nb::object set_server_by_name(nb::handle self, const QuoteClientTable& t, nb::handle name);
nb::object get_subscribes(nb::handle self, const char* list, const char* tag);
void close(nb::handle self, const QuoteClientTable& t);

// Connection handlers.
void on_connected(nb::handle self, const QuoteClientTable& t, nb::handle notice);
void on_disconnected(nb::handle self, nb::handle notice);
void on_error(nb::handle self, nb::handle error);
void on_alive(nb::handle self, nb::handle notice);

// _callback(callback, *args): calls an application callback; its exception goes to on_error.
void guarded_callback(nb::handle self, nb::handle callback, nb::handle args);

// Helpers for the clients' own steps.
bool enabled(nb::handle self);                // `_enabled` not equal to False
void log(nb::handle self, nb::handle value);  // to the client's logger, when it has one
void log(nb::handle self, const std::string& text);
void report(nb::handle self, nb::handle value);  // on_error(value) when set
void report(nb::handle self, const std::string& text);
// The refusal of a client that is not enabled: reports Error.MSG011 and returns it.
nb::object not_enabled(nb::handle self, const QuoteClientTable& t);
// Writes one whole frame on the session's socket.
void send_frame(nb::handle self, std::string_view frame);
// The login user id of the settings, as UTF-8.
std::string userid(nb::handle self);
// A name of the client's module namespace (resolved when the operation runs).
nb::object module_name(const QuoteClientTable& t, const char* name);

}  // namespace korvex::py
