/*
 * Builds the help texts of a trading client's start, close and server methods, each as one
 * query_help record of title, about text, parameters, return annotation and result. The texts take
 * the table's settings keys, log file and budget key, so each client's help names its own
 * settings. The refusal wording follows server_refusal in trade_client.cpp. With
 * servers_always_refused, the answer of a client not enabled is the refusal alone. Otherwise, with
 * on_error None, a client still holding what the method returns gives it anyway.
 */
#include "py/support/trade/trade_client_help.h"

#include "py/support/client/client_class.h"
#include "py/support/client/client_help.h"
#include "py/support/trade/trade_client.h"

namespace korvex::py {

namespace {

// "`kelmark_default_serverip`, `kelmark_default_serverport`": the settings of the default server.
std::string default_server(const TradeClientTable& t) {
    return std::string("`") + t.session.ip_key + "`, `" + t.session.port_key + "`";
}

// How a client that is not enabled answers a server method: the pair, told to on_error; with
// on_error None, unless its table refuses always, a client `holding` its `answer` gives that.
std::string refusal(const TradeClientTable& t, const char* answer, const char* holding) {
    std::string text = std::string(kServerRefusal) + ", also told to `on_error`";
    // With servers_always_refused even a client whose on_error is unset is refused, so no
    // exception to the refusal is described.
    if (t.servers_always_refused) return text + ".";
    // Example, for get_current_server: the text ends "; with `on_error` None a client started
    // before (also a closed one) answers its (ip, port) all the same."
    return text + "; with `on_error` None a client " + holding + " answers its " + answer +
           " all the same.";
}

}  // namespace

std::string trade_start_help(const char* cls, const TradeClientTable& t) {
    // The about text takes the log file, the default-server keys, the budget key and the
    // authorization key from the table; the rest of the wording is the same for every client.
    return query_help(
        {.title = "",
         .about =
             std::string("Starts the client with the settings of the last login; Korvex.login() "
                         "calls it. It opens the client's log, logs/") +
             t.session.log_file +
             " under the working directory (a second start closes the log and connection of "
             "the first), makes its session to the settings' default server (" +
             default_server(t) + "), its request budget of the minute (`" + t.limit_key +
             "`) and its web-API client for the report queries; then, when the user may use the "
             "service (`" +
             t.session.auth_key +
             "`), it connects on a thread of its own and returns without waiting for the "
             "connection. A client the user may not use is started but not enabled: it never "
             "connects, and its requests are refused with MSG011.\n\n"
             "The connection's events come on the session's threads, never on the caller's: "
             "once connected, the client writes its log-in (the connect frame with the user id, "
             "and after the broker's acknowledgement a report subscription per account) and "
             "calls `on_connected()` on the connect thread; order reports go to `on_reply` and "
             "fills to `on_match` on the receive thread; a lost connection calls "
             "`on_disonnected()`, `on_error` is told \"disconnected\" (once in the settings' "
             "interval) and the connection's failures, and the session connects again every "
             "`reconnect_interval` seconds (5) until close(). What those callbacks raise is told "
             "to `on_error`; what `on_error` raises there goes to the client's log and "
             "sys.unraisablehook.",
         .params = {},
         .returns = "None",
         .result = "The client is started, and connecting when it is enabled and its settings give "
                   "a server address (not None; an empty address \"\" is one, which the socket "
                   "layer takes as this machine). " +
                   start_raises(cls, true,
                                "What `on_error` raises when start() tells it \"不允許連線\" "
                                "(the service granted, but a server address of None in the "
                                "settings): "
                                "the client is then left started.")});
}

std::string trade_close_help() {
    // Takes no table: nothing in its text names a setting or record of the client.
    return query_help(
        {.title = kCloseTitle,
         .about =
             "Closes the client until the next login (Korvex.logout() closes every client): it is "
             "no longer enabled, so its requests are refused with MSG011 from now on (an order "
             "whose write waits for the socket ends, refused the same way) and its connection's "
             "events are dropped. It drops its settings, shuts the connection's sending side so "
             "that the broker reads what was written, and waits until the broker closes its "
             "side, a second passes in which nothing came, or five seconds in all (inside a "
             "logout the clients' connections drain together); then it closes the session and "
             "the log. The order book and the sequence counter stay. On a client never started, "
             "or closed already, it does nothing more.",
         .params = {},
         .returns = "None",
         .result = "The client is closed: start() raises AttributeError until the next login "
                   "gives it settings. A close() never waits for a start(): a start it came into "
                   "closes what it made. Ctrl-C while it waits for the connection raises "
                   "KeyboardInterrupt, the client already closed to requests."});
}

std::string trade_current_server_help(const TradeClientTable& t) {
    // The holding phrase passed below stands for the test get_current_server makes, that a session
    // is held.
    return query_help({.title = kCurrentServerTitle,
                       .about = "The server the client's session connects to: the settings' "
                                "default (" +
                                default_server(t) +
                                ") or the one set_sever_by_name() chose last, whether or not the "
                                "connection is up.",
                       .params = {},
                       .returns = kCurrentServerResult,
                       .result = "(ip, port) while the client is enabled. " +
                                 refusal(t, "(ip, port)", "started before (also a closed one)")});
}

std::string trade_server_list_help(const TradeClientTable& t) {
    // The holding phrase stands for get_server_list's test, that settings are held; the dict named
    // is the one that method returns itself.
    return query_help(
        {.title = kServerListTitle,
         .about = std::string("The servers that the login's settings list for the service (`") +
                  t.session.servers_key + "`), by name: the names set_sever_by_name() takes.",
         .params = {},
         .returns = kServerListResult,
         .result = "A dict of server name to Server (`name`, `ip`, `port`), the settings' own (not "
                   "a copy), while the client is enabled. " +
                   refusal(t, "dict", "that holds settings (started, not closed)")});
}

std::string trade_set_server_help(const TradeClientTable& t) {
    // facade_attr gives the attribute the example reaches the client by. The three results
    // described match set_server_by_name: True after switch_server, False when find_server finds
    // no such name, None when the client is not enabled.
    const std::string attr = facade_attr(t.session.module);
    return query_help(
        {.title = kSetServerTitle,
         .about = "Moves the client's connection to the server `servername` of the login's server "
                  "list: the session takes its address, the connection in use is retired and a "
                  "new one made on a thread of its own, with its log-in and `on_connected()` as "
                  "after start(); the method returns without waiting for it. The choice holds "
                  "until the client is started again, which takes the default server.",
         .params = {server_name_param()},
         .returns = "Optional[bool]",
         .result =
             "True: the session was pointed at that server and connects (the log gets "
             "\"set_severbyname OK\"). False: the list has no server of that name; "
             "`on_error` is told \"不存在主機名稱\", and the connection stays as it was. None: "
             "the client is not enabled (never started, its service not granted, or "
             "closed); `on_error` is told \"不允許連線\". What `on_error` raises reaches the "
             "caller; a name that cannot be a dict key (a list) raises TypeError.",
         .example = "print(list(k." + attr + ".get_server_list()))  # ['main']\nprint(k." + attr +
                    ".set_sever_by_name(\"main\"))  # True"});
}

}  // namespace korvex::py
