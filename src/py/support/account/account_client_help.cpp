/*
 * Builds the help texts of an account client's start(), close() and server methods by filling
 * query_help's fields with the table's own log file, settings keys, class name and unknown-server
 * text. refusal() and kTestOutcome hold the wording that several methods share, so a refused
 * server method and the callbacks of a connection test read the same in every help text that uses
 * them.
 */
#include "py/support/account/account_client_help.h"

#include "py/support/account/account_client.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_help.h"

namespace korvex::py {

namespace {

// How a client that is not enabled answers a server method: the pair, told to on_error when one
// is set; with on_error None, what a client started before holds.
std::string refusal(const char* answer) {
    // The refusal pair text comes first, then what a started client still answers with: `answer`
    // names the method's value, so refusal("address") ends "answers its address all the same."
    return std::string(kServerRefusal) +
           ", told to `on_error` when one is set; with `on_error` None a client started before "
           "(also a closed one) answers its " +
           answer + " all the same.";
}

// The callbacks of a connection test, on the caller's thread.
constexpr const char* kTestOutcome =
    "`on_connected()` when the service answered, else `on_error(\"連線失敗\")` and then "
    "`on_disconnected()`";

}  // namespace

// The first literal is wrapped in std::string so the + chain can take the table's const char*
// members; with log_file "purnell.txt" the text reads "logs/purnell.txt".
std::string account_start_help(const AccountClientTable& t) {
    // The result text ends with start_raises for the client's class name, given the clause on what
    // the callbacks raise during start().
    return query_help(
        {.title = "",
         .about =
             std::string("Starts the client with the settings of the last login; Korvex.login() "
                         "calls it. It opens the client's log, logs/") +
             t.log_file +
             " under the working directory (a second start closes the log of the first), makes "
             "its client of the account service at the settings' default address (`" +
             t.ip_key + "`, a web address) and its request budget of the minute (`" + t.limit_key +
             "`), then tests the connection with one request to the service, waiting for its "
             "answer, and tells the application on the caller's thread: " +
             kTestOutcome +
             ". The queries then ask that address, one web request each on the caller's thread: "
             "the client runs no thread of its own. When the user may not use the service (`" +
             t.auth_key +
             "`) it is started but not enabled: `on_error` is told \"不允許連線\", no test is "
             "made, and its queries are refused with MSG011. Settings whose address is None tell "
             "`on_error` the same (and the log), and no test is made; an empty address \"\" is "
             "tested as any other, and fails (\"連線失敗\").",
         .params = {},
         .returns = "None",
         .result = "The client is started. " +
                   start_raises(t.class_name, false,
                                "What `on_connected`, `on_disconnected` or `on_error` raise when "
                                "start() calls them (the outcome of the test, or \"不允許連線\"): "
                                "the client is then left started.")});
}

// Takes no table because its text names no settings key, log file or client text, so both clients
// share it.
std::string account_close_help() {
    return query_help(
        {.title = kCloseTitle,
         .about = "Closes the client (Korvex.logout() closes every client): it is no longer "
                  "enabled, so its queries are refused with MSG011 from now on (one under way "
                  "goes on with what it began with), and its log is closed. It keeps its "
                  "settings, also when Korvex.logout() closes it: start() starts it again "
                  "without a new login, and its queries then answer, the facade logged out or "
                  "not (`login_status_flag`). On a client never started, or closed already, it "
                  "does nothing more.",
         .params = {},
         .returns = "None",
         .result = "The client is closed. A close() never waits for a start(): a start it came "
                   "into returns and leaves the client closed."});
}

// The result appends refusal("address"), since this method answers with the refusal pair when the
// client is not enabled.
std::string account_current_server_help(const AccountClientTable& t) {
    return query_help(
        {.title = kCurrentServerTitle,
         .about = std::string("The web address of the account service that the "
                              "client's queries ask: the settings' default (`") +
                  t.ip_key + "`) or the one set_sever_by_name() chose last.",
         .params = {},
         .returns = "Union[str, Tuple[bool, str]]",
         .result = "The address, while the client is enabled. " + refusal("address")});
}

// The dict is described as the settings' own, so the help warns that it is not a copy;
// refusal("dict") names what a started client still returns.
std::string account_server_list_help(const AccountClientTable& t) {
    return query_help(
        {.title = kServerListTitle,
         .about = std::string("The servers that the login's settings list for the service (`") +
                  t.servers_key +
                  "`), by name: the names set_sever_by_name() takes. A server's `ip` is a web "
                  "address of the service.",
         .params = {},
         .returns = kServerListResult,
         .result = "A dict of server name to Server (`name`, `ip`, `port`), the settings' own (not "
                   "a copy), while the client is enabled. " +
                   refusal("dict")});
}

std::string account_set_server_help(const AccountClientTable& t) {
    // The name of the client's attribute on the facade, taken from the module name, used by the
    // example as k.<attr>.
    const std::string attr = facade_attr(t.module);
    // The Union return covers three documented outcomes: an HttpReply from the second test, False
    // for an unknown name, and None for a client that is not enabled.
    return query_help(
        {.title = kSetServerTitle,
         .about = std::string("Moves the client to the server `servername` of the login's server "
                              "list: its queries ask that server's `ip` (a web address) from now "
                              "on, and the connection there is tested at once, on the caller's "
                              "thread: ") +
                  kTestOutcome +
                  ". The choice holds, also when the test failed, until the client is started "
                  "again, which takes the default address.",
         .params = {server_name_param()},
         .returns = "Union[bool, HttpReply, None]",
         .result = std::string("An HttpReply: the answer to a second test of the new address, "
                               "made after the switch, `ok` True when the service answered, else "
                               "False with its `errormessage`. False: the list has no server of "
                               "that name; `on_error` is told \"") +
                   t.unknown_server +
                   "\", and the address stays. None: the client is not enabled (never started, "
                   "its service not granted, or closed); `on_error` is told \"不允許連線\". What "
                   "`on_connected`, `on_disconnected` and `on_error` raise reaches the caller, "
                   "the switch made; a name that cannot be a dict key (a list) raises TypeError.",
         .example = "print(list(k." + attr + ".get_server_list()))  # ['main']\nprint(k." + attr +
                    ".set_sever_by_name(\"main\").ok)  # True"});
}

}  // namespace korvex::py
