/*
 * Builds the help texts of the methods every quote client shares from its QuoteClientTable. The
 * last segment of the module name gives the client's attribute name, used in the examples, and its
 * capitalised form gives the class name. Each text is a query_help record with title, about,
 * parameters, declared result, result text and example. The table supplies the parts that differ:
 * session keys, log file name, whether server answers are plain, and extra result sentences. The
 * help functions are called when add_session_methods and add_event_methods register the methods.
 */
#include "py/support/quote/quote_help.h"

#include <cctype>

#include "py/support/client/client_class.h"
#include "py/support/client/lifecycle.h"
#include "py/support/client/query_help.h"

namespace korvex::py {

// Reused as the not-enabled answer in the result texts of get_current_server, get_server_list and
// the pair form of set_sever_by_name.
const char* const kQuoteNotEnabled =
    "(False, `Error.MSG011`) (client not started, service not granted, or closed), the client's "
    "`on_error` told the same text";

namespace {

// "pelquin" of korvex.quote.pelquin: the facade's attribute.
std::string client_of(const QuoteClientTable& t) {
    // For example, "korvex.quote.pelquin" has its last dot at index 12, which leaves "pelquin". A
    // name without a dot makes rfind return npos; npos + 1 wraps to 0, so the whole name is kept.
    const std::string module = t.session.module;
    return module.substr(module.rfind('.') + 1);
}

// "Pelquin": the class.
std::string class_of(const QuoteClientTable& t) {
    std::string name = client_of(t);
    // The cast to unsigned char keeps toupper's argument in range for bytes above 127. For
    // example, "pelquin" becomes "Pelquin".
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

std::string code(const char* name) {
    // Wraps a name in backticks so the help shows it as code, for example `Error.MSG011`.
    return std::string("`") + name + "`";
}

}  // namespace

std::string start_help(const QuoteClientTable& t) {
    // The about text splices in the table's log file and its ip, port and auth setting keys. The
    // result text splices in the AttributeError message that without_settings builds for the
    // class, and kNotAllowed. The example sets on_connected to an event and then restarts through
    // the client's attribute.
    const std::string client = client_of(t);
    return query_help(
        {.title = "Starts the client: its log, its session and its connection.",
         .about =
             "`Korvex.login()` starts it with the settings of the login; a start of your own "
             "starts it again with those settings (after an interrupted start, say), and a second "
             "start closes the session and log of the first. It opens the log `logs/" +
             std::string(t.session.log_file) +
             "`, makes a session on the server the settings name (" + code(t.session.ip_key) +
             ", " + code(t.session.port_key) +
             ") and, when the account is entitled to the service (the setting " +
             code(t.session.auth_key) +
             "), asks it to connect and returns: the connection is made on the session's own "
             "thread, not waited for here. Two starts of one client take turns (the second waits, "
             "the interpreter lock released, and Ctrl-C ends its wait); a `close()` never waits "
             "for a start, and a start that a close came into returns and leaves the client "
             "closed.\n\nThe connection's events come on the session's threads, never on the "
             "caller's: once connected, the client's log-in and every registration of its "
             "subscription lists are written, then `on_connected()` is called; a lost connection "
             "calls `on_disonnected()` and is made again, the session pausing "
             "`reconnect_interval` seconds (5) between attempts, until `close()`; failures of the "
             "connection and of what it receives reach `on_error(text)`; the pushes of the "
             "subscriptions reach their callbacks (the help of each subscription names them) on "
             "the connection's receive thread.",
         .params = {},
         .returns = "None",
         .result =
             "None once the session is asked to connect (`on_connected` tells when the "
             "connection is up), or once a client that the account is not entitled to is started "
             "but not enabled (`_enabled` false: it connects to nothing, is told nothing, and its "
             "requests are refused with `Error.MSG011`). It raises AttributeError \"" +
             without_settings(class_of(t).c_str(), CloseKeeps::kNothing) +
             "\" before any login and after `close()`, and "
             "starts nothing. A KeyboardInterrupt (Ctrl-C during the start) closes at once what "
             "the start made and leaves the client not started but startable: it keeps the "
             "settings of its login, and the next `start()` starts it without a new login. When "
             "the settings name no server address (None: an empty address \"\" is one, which "
             "the socket layer takes as this machine), the start tells `on_error` \"" +
             kNotAllowed +
             "\" on the caller's thread and logs it, and leaves the client started and enabled "
             "but never connected; what `on_error` raises there reaches the caller, the client "
             "left started. It raises RuntimeError for a start made inside the client's own start "
             "or close "
             "(from a callback they call), or on a connection thread of the client while another "
             "thread starts or closes it.",
         .example = "import threading\nup = threading.Event()\nk." + client +
                    ".on_connected = up.set\nk." + client +
                    ".start()  # again, with the settings of the login\nprint(up.wait(10))"});
}

// Only the opening of a subscription's result text: it ends in ", " so that callers can append
// their own failure texts after Error.MSG011.
std::string subscription_answers() {
    return "(ok, text): ok 是否成功, text 錯誤訊息. (True, \"\") once the request is written "
           "(written, not acknowledged), or, while a connection is being opened, once the list is "
           "changed for its log-in to follow. Otherwise (False, text) with text one of: "
           "`Error.MSG011` (client not started, service not granted, or closed), ";
}

std::string close_help(const QuoteClientTable& t) {
    // The log file name is the only part taken from the table; the rest of the text is the same
    // for every client.
    return query_help(
        {.title = "關閉物件",
         .about =
             "Closes the client: it is no longer enabled, so its requests are refused with "
             "`Error.MSG011` from now on (also those waiting for a log-in or an answer), its "
             "subscription lists are emptied (nothing of them is registered after a new login), "
             "its "
             "settings are dropped, and its connection is closed and no event reaches its "
             "callbacks any more. The connection's sending side is shut first, so that the "
             "server reads what was written; close() then waits, the interpreter lock released, "
             "until the server closes its side, for a second in which nothing came, or five "
             "seconds in all (inside `Korvex.logout()`, which calls it, the waits of all the "
             "clients overlap), then for the session's threads, also one that a callback holds "
             "(but for its own: a callback may call close()), and closes the log `logs/" +
             std::string(t.session.log_file) +
             "`. A close never waits for a start: one that comes during a start closes what it "
             "finds, and the start closes the rest. To use the client again, log in again: "
             "`start()` after close() raises AttributeError.",
         .params = {},
         .returns = "None",
         .result = "None once closed; a client never started, or closed already, is closed "
                   "again without error. Ctrl-C ends the wait for the connection "
                   "(KeyboardInterrupt), the client closed all the same; a second `close()` "
                   "waits for its threads and closes its log."});
}

std::string current_server_help(const QuoteClientTable& t) {
    // The client's extra sentence is appended after a space only when the table sets one. For
    // example, with none set, the result ends at the not-enabled answer's full stop.
    const std::string unrefused =
        t.current_server_unrefused ? std::string(" ") + t.current_server_unrefused : "";
    return query_help(
        {.title = "目前連結主機IP 和 PORT",
         .about = "The address the client's session connects to: the server the settings name "
                  "(" +
                  code(t.session.ip_key) + ", " + code(t.session.port_key) +
                  ") since the last start, or the one `set_sever_by_name` chose since. It says "
                  "nothing of the connection itself: `on_connected` and `on_disonnected` tell "
                  "when it is up and when it is lost.",
         .params = {},
         .returns = kCurrentServerResult,
         .result = "(host, port): host 主機IP (a str, None when the settings name no server), "
                   "port 主機Port (an int). A client that is not enabled answers " +
                   std::string(kQuoteNotEnabled) + "." + unrefused,
         .example = "host, port = k." + client_of(t) + ".get_current_server()\nprint(host, port)"});
}

std::string server_list_help(const QuoteClientTable& t) {
    // Same rule as above, with server_list_unrefused: no extra sentence unless the table has one.
    const std::string unrefused =
        t.server_list_unrefused ? std::string(" ") + t.server_list_unrefused : "";
    return query_help(
        {.title = "透過可連結主機",
         .about = "The servers the login named for this service, by name: the names "
                  "`set_sever_by_name` takes.",
         .params = {},
         .returns = kServerListResult,
         .result = "The settings' own dictionary " + code(t.session.servers_key) +
                   " (not a copy): key servername (a str), value its `Server` (`name`, `ip` a "
                   "str, `port` an int; korvex.core.wirepact); empty when the login named none. "
                   "A client that is not enabled answers " +
                   std::string(kQuoteNotEnabled) + "." + unrefused,
         .example = "for name, server in k." + client_of(t) +
                    ".get_server_list().items():\n    print(name, server.ip, server.port)"});
}

std::string set_server_help(const QuoteClientTable& t) {
    const std::string client = client_of(t);
    // Quotes the begin line as set_server_by_name logs it: kSetServerTag, then the name, then "
    // begin".
    const std::string begin = std::string("\"") + kSetServerTag + "<servername> begin\"";
    // Chooses between the two answer forms. The plain form notes that the begin line is logged
    // even when not enabled. The pair form says that a client that is not enabled logs nothing, as
    // set_server_by_name does.
    const std::string result =
        t.plain_server_answers
            ? "True: the session now connects to that server (the line " + begin +
                  " was logged first, \"" + kServerSetLine +
                  "\" after). False: the list has no server of that name; `on_error` is told "
                  "\"查無主機\" and nothing changes. None: the client is not enabled (not "
                  "started, service not granted, or closed); `on_error` is told `Error.MSG011`, "
                  "and the begin line is logged all the same."
            : std::string(
                  "(ok, text): ok 是否成功, text 錯誤訊息. (True, \"\"): the session now "
                  "connects to that server (the line ") +
                  begin + " was logged first, \"" + kServerSetLine +
                  "\" after). (False, \"查無主機\"): the list has no server of that name; "
                  "`on_error` is told the same text and nothing changes. A client that is not "
                  "enabled answers " +
                  kQuoteNotEnabled + ", and logs nothing.";
    return query_help(
        {.title = "透過主機名稱連結主機",
         .about = "Connects the client to another of the servers the login named for this "
                  "service: the session's address becomes that server's `ip` and `port`, its "
                  "connection in use (or its attempts) is retired, and it connects anew, on its "
                  "own thread, without waiting here. The new connection's log-in registers the "
                  "subscription lists again, and `on_connected` tells when it is up. Later "
                  "reconnects keep to that server, until the next `start()`, which connects to the "
                  "server the settings name.",
         .params = {{"servername", "str",
                     "主機名稱: a key of `get_server_list()` (the settings' " +
                         code(t.session.servers_key) + ")"}},
         .returns = t.plain_server_answers ? "Optional[bool]" : kPairResult,
         .result = result,
         .example = "name = next(iter(k." + client + ".get_server_list()))\nprint(k." + client +
                    ".set_sever_by_name(name))"});
}

std::string subscribe_list_help(const QuoteClientTable& t) {
    // Called only for a client with one subscription list, which is the only case where
    // add_session_methods defines get_subscribe. subscribe_list_holds completes the first
    // sentence, and subscribe_list_type is the declared result.
    return query_help(
        {.title = "查詢已註冊商品",
         .about = std::string("What the client holds registered: ") + t.subscribe_list_holds +
                  ". Every reconnect registers them again, in this order.",
         .params = {},
         .returns = t.subscribe_list_type,
         .result = "The client's own list (not a copy), after the log lines \"get_subscribe "
                   "begin\" and \"get_subscribe <count>\"; empty when nothing is registered. None "
                   "when the client is not enabled (not started, service not granted, or "
                   "closed), without a word to `on_error`.",
         .example = "print(k." + client_of(t) + ".get_subscribe())"});
}

}  // namespace korvex::py
