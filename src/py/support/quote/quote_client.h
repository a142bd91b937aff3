// The session side shared by the quote clients: start and close, server choice, the connection
// handlers and the methods every client class has, on the steps every TCP client shares
// (session_client.h). A client is this base plus its table of texts and settings keys and its
// own steps, in the files of its name beside this one: the replay of its registrations after each
// connect and its requests (<client>_requests.h, over quote_requests.h), the dispatch of received
// frames (<client>_inbound.h, over quote_inbound.h). Every field the application sees is an
// attribute of the client object; the base reads them anew at each event, with the interpreter
// lock held (a request reads the settings, session and logger once, at its start:
// request_view.h).
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/holder.h"
#include "py/support/client/client_class.h"
#include "py/support/interp/args.h"
#include "py/support/quote/awaited_reply.h"
#include "py/support/session/connection_tie.h"
#include "py/support/session/session_client.h"

namespace korvex::py {

namespace nb = nanobind;

class MethodTable;

struct QuoteClientTable {
    SessionKeys session;             // module, log file and settings keys
    std::vector<std::string> kinds;  // per kind "<key>": fields i<key>_queue/_temp/_subscribes
    std::string accepted_heads;      // first bytes handed to the message handler
    std::string (*alive_frame)();    // heartbeat probe of the session
    std::string (*connect_frame)(std::string_view userid);
    // Registers every stored subscription again on `socket`, the log-in's connection.
    void (*replay)(nb::handle self, nb::handle socket);
    // Hands the session's received frames to a native receiver instead of on_message; none:
    // frames arrive through on_message.
    void (*attach)(nb::handle self, nb::handle session) = nullptr;

    // Where the clients differ in names, texts and answers; the defaults are Pelquin's.
    const char* field_prefix = "i";  // per kind "<prefix><key>_queue" and "<prefix><key>_temp"
    // One subscription list of this name instead of "i<key>_subscribes" per kind, and the
    // declared result of get_subscribe, which returns it (None when the client is not enabled).
    const char* subscribe_list = nullptr;
    const char* subscribe_list_type = "Optional[List[str]]";
    // Callback attributes the constructor sets to None, in order, right after on_error.
    std::vector<const char*> callbacks = {};
    // on_error texts of a failed connect handler and of a connection error.
    const char* connected_prefix = kConnectedFailure;
    const char* error_prefix = kConnectedFailure;
    // Whether the error handler logs the error before or after on_error is told of it.
    TellingOrder error_order = TellingOrder::kTellFirst;
    // set_sever_by_name logs its begin line first and answers True, False or None (not
    // enabled) instead of pairs.
    bool plain_server_answers = false;

    // _linkwell_on_message(message): one frame handed over in Python (every client has one).
    void (*on_message)(nb::handle self, nb::handle message) = nullptr;
    // The client's own methods where it has them (none: the shared one), and help texts.
    void (*init)(nb::handle self) = nullptr;
    void (*close)(nb::handle self) = nullptr;
    nb::object (*current_server)(nb::handle self) = nullptr;
    nb::object (*server_list)(nb::handle self) = nullptr;
    const char* callback_doc = nullptr;  // set: _callback names its parameters and has this help
    // For the help: what the client's own get_current_server and get_server_list answer, after
    // the refusal of a client that is not enabled (none: nothing more); what its one
    // subscription list holds.
    const char* current_server_unrefused = nullptr;
    const char* server_list_unrefused = nullptr;
    const char* subscribe_list_holds = nullptr;
    // How get_current_server, get_server_list, set_sever_by_name and get_subscribe bind their
    // arguments.
    Binder server_binding = &bind_arguments;
};

// ---- The client class --------------------------------------------------------------------

// The class itself: client_class.h.
// The methods every client has, in class order: the first group goes before the client's
// requests (constructor, start, server choice and, with one subscription list, get_subscribe),
// the second after them (the session's handlers, _callback and close).
// `init_help`: the constructor's help.
void add_session_methods(MethodTable& methods, const QuoteClientTable& t,
                         const std::string& init_help);
void add_event_methods(MethodTable& methods, nb::dict ns, const QuoteClientTable& t);

// Per-object fields of a new client (the constructor's state).
void init_client(nb::handle self, const QuoteClientTable& t);

// Operations; each takes the client object.
void start(nb::handle self, const QuoteClientTable& t);
nb::object get_current_server(nb::handle self, const QuoteClientTable& t);
nb::object get_server_list(nb::handle self, const QuoteClientTable& t);
nb::object set_server_by_name(nb::handle self, const QuoteClientTable& t, nb::handle name);
// A getter of one of several lists: [] when not enabled, else the live list `list` after the
// lines "<tag>" and "<tag> <count>".
nb::object get_subscribes(nb::handle self, const char* list, const char* tag);
// get_subscribe() of a client with one list: None when not enabled, else the live list after
// the lines "get_subscribe begin" and "get_subscribe <count>".
nb::object get_subscribe(nb::handle self, const QuoteClientTable& t);
void close(nb::handle self, const QuoteClientTable& t);

// The session's connected and error events (session_client.h): the log-in with the replay of
// registrations, and on_error told of errors with the table's texts.
void handle_connected(nb::handle self, const QuoteClientTable& t, nb::handle notice);
void handle_error(nb::handle self, const QuoteClientTable& t, nb::handle error);

// Helpers for the clients' own steps (with those of session_client.h).
// The refusal of a client that is not enabled: tells on_error Error.MSG011 and returns it.
nb::object not_enabled(nb::handle self, const QuoteClientTable& t);
// Writes one whole frame on `socket` (a session's `socket`).
void send_on(nb::handle socket, std::string_view frame);
// A query's turn on its reply queue: queries of one queue run one at a time. Taken at once when
// free, else waited for with the interpreter lock released (Ctrl-C ends the wait, raised). Refused
// at once (CallRefused naming `name`, interrupt.h) on the thread that holds it, and for every
// query once the interpreter finalizes, when the receive thread no longer hands answers over.
class SCOPED_CAPABILITY QueryTurn {
  public:
    QueryTurn(const char* name, sync::HeldTimedMutex& lock) ACQUIRE(lock);
    QueryTurn(const QueryTurn&) = delete;
    QueryTurn& operator=(const QueryTurn&) = delete;
    ~QueryTurn() RELEASE();

  private:
    sync::HeldTimedMutex& lock_;
};

// What became of a query's exchange.
struct Asked {
    nb::object answer;             // the answer; null when none came
    TieEnd ended = TieEnd::kNone;  // kConnectionDown: none can come any more (nothing written,
                                   // or its connection failed or was replaced while it waited)
};

// Takes everything `queue` (a reply queue) holds, and lets it go.
void empty_queue(nb::handle queue);

// One query's exchange on a reply queue, in the query's turn (QueryTurn on `lock`): the queue is
// emptied just before `frame` is written on `socket` (the logged-in connection's, taken in the
// turn: login_gate.h), so a late answer to an earlier query is never taken. With `awaited` (a
// client whose one reply answers queries of every kind), the query waits for the record of its own
// contract from before the write, takes only the record handed to it, and empties the queue again
// when it ends without one. The wait for the answer is tied to the client and to that connection
// (connection_tie.h): it ends at most `timeoutinterval` seconds later (none: nothing came in time),
// or as soon as the connection can no longer bring the answer, or the client's close has begun
// (ClientClosed thrown, request_view.h). A connection already down gets nothing written. What the
// connection delivered before its failure was told is still taken. The waits release the
// interpreter lock and end at an interrupt, which is raised (interrupt.h). Under `lock` run the
// queue's methods, the socket's sendall and, on the main thread, the signal handlers between slices
// of the wait (and, before ask, the request's wait at the log-in gate and the build of its frame,
// which reads the settings): a query of the same queue that one of them makes is refused at once
// (QueryTurn).
Asked ask(nb::handle self, const char* name, sync::HeldTimedMutex& lock, nb::handle queue,
          nb::handle socket, std::string_view frame, const AwaitedReply* awaited = nullptr)
    REQUIRES(lock);
// True on the receive thread of the client's current connection: the thread that would have to
// read the answer of a query made there.
bool on_receive_thread(nb::handle self);
// The login user id of the settings, as UTF-8.
std::string userid(nb::handle self);
// A name of the client's module namespace (resolved when the operation runs).
nb::object module_name(const QuoteClientTable& t, const char* name);
// Error.<name> of the client's module.
nb::object error_text(const QuoteClientTable& t, const char* name);

}  // namespace korvex::py
