/*
 * Implements the session side that every quote client shares: constructor state, start, server
 * choice, the subscription-list getters, close, the connected and error handlers, and one query's
 * exchange on a reply queue. A query takes its QueryTurn on the queue's lock, then calls ask. ask
 * empties the queue, writes the frame under a WritePass tied to the connection, and waits in
 * slices on the queue's get until an answer comes, the time-out runs out, the connection drops or
 * close begins. Every field lives as an attribute of the client object. Each registered method
 * either calls the client's own function from the table or calls a lambda that holds the table by
 * reference, so the table must outlive the class.
 */
#include "py/support/quote/quote_client.h"

#include <chrono>
#include <optional>
#include <utility>

#include <nanobind/stl/string.h>

#include "py/support/client/client_class.h"
#include "py/support/client/client_state.h"
#include "py/support/client/request_view.h"
#include "py/support/fast/kept_attrs.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/call_refused.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/namespaces.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_help.h"
#include "py/support/session/login_gate.h"

namespace korvex::py {

namespace {

using N = ClientNames;

// Converts the server name to UTF-8 text for the begin log line.
std::string message_of(nb::handle value) {
    return text_utf8(value);
}

}  // namespace

// Looks the module up through module_of on every call, so a name is resolved when the operation
// runs and is never cached.
nb::object module_name(const QuoteClientTable& t, const char* name) {
    return module_of(t.session.module).attr(name);
}

// For example, error_text(t, "MSG011") reads the module's Error, then its MSG011.
nb::object error_text(const QuoteClientTable& t, const char* name) {
    return module_name(t, "Error").attr(name);
}

nb::object not_enabled(nb::handle self, const QuoteClientTable& t) {
    return refuse_not_enabled(self, t.session.module);
}

// sendall writes the whole frame or raises. Its Python error reaches the caller, and ask decides
// from it whether the connection is down.
void send_on(nb::handle socket, std::string_view frame) {
    socket.attr("sendall")(to_bytes(frame));
}

namespace {

// The query time-out: none waits without limit, as the reply queue's own get would.
std::optional<double> timeout_seconds(nb::handle value) {
    // Accepts any number that PyFloat_AsDouble takes. A str fails the conversion, which returns
    // -1.0 with an error set, and that error is raised as it stands.
    if (value.is_none()) return std::nullopt;
    const double seconds = PyFloat_AsDouble(value.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) throw nb::python_error();
    // A NaN fails every comparison, so the negated test rejects it along with negatives. For
    // example, -0.5 and NaN raise ValueError, while 0 and infinity pass.
    if (!(seconds >= 0)) {  // NaN too
        PyErr_SetString(PyExc_ValueError, "'timeout' must be a non-negative number");
        throw nb::python_error();
    }
    return seconds;
}

}  // namespace

// The finalizing check comes before the lock, so a query made at exit is refused without ever
// waiting for the lock.
QueryTurn::QueryTurn(const char* name, sync::HeldTimedMutex& lock) : lock_(lock) {
    if (compat::finalizing()) refuse_at_exit(name);
    lock_interruptibly(lock, name);
}

// The constructor either holds the lock or has thrown, so every constructed turn owns the lock it
// releases here.
QueryTurn::~QueryTurn() {
    lock_.unlock();
}

namespace {

// What `queue` holds now (a null object when it is empty), through its get_nowait.
nb::object take_now(nb::handle get_nowait) {
    // Only queue.Empty becomes the null object. Any other error, including a deferred interrupt,
    // propagates.
    try {
        return call_interrupt_deferred(get_nowait);
    } catch (nb::python_error& e) {
        if (e.matches(korvex::py::imported("queue").attr("Empty"))) return nb::object();
        throw;
    }
}

}  // namespace

void empty_queue(nb::handle queue) {
    nb::object get_nowait = queue.attr("get_nowait");
    // Each record taken is dropped at once. The loop ends at the first Empty.
    while (take_now(get_nowait).is_valid()) {
    }
}

Asked ask(nb::handle self, const char* name, sync::HeldTimedMutex& /*lock*/, nb::handle queue,
          nb::handle socket, std::string_view frame, const AwaitedReply* awaited) {
    // The time-out is read from the client's timeoutinterval on every query, so a change to it
    // applies from the next query on.
    const std::optional<double> timeout = timeout_seconds(state(self, &N::timeoutinterval));
    nb::object empty = korvex::py::imported("queue").attr("Empty");
    nb::object get_nowait = queue.attr("get_nowait"), get = queue.attr("get");
    empty_queue(queue);  // drop what earlier queries left behind
    std::optional<Awaiting> awaiting;
    // The awaited contract is set up before the write, so that a reply arriving right after the
    // write is already recognised as this query's.
    if (awaited) awaiting.emplace(*awaited);
    // Whether `record`, taken from the queue, answers this query: one handed to an earlier query
    // of the kind, put just as that one stopped waiting, is let go.
    auto answers = [&](nb::handle record) { return !awaiting || awaiting->is_answer(record); };
    // The tie is made before the write, so a connection replaced or failed at any point from here
    // on is seen by the wait below.
    const ConnectionTie tie(self, socket);
    {
        // The pass covers only the check and the write. The wait for the answer runs after it has
        // been released.
        WritePass pass(self);
        if (tie.ended() == TieEnd::kConnectionDown)
            return {.answer = nb::object(), .ended = TieEnd::kConnectionDown};
        try {
            send_on(socket, frame);
        } catch (nb::python_error& e) {
            // A write error that does not show the connection ended is raised as it stands. One
            // that does show it is reported as kConnectionDown, with no answer.
            if (!tie.ended_write(e)) throw;
            return {.answer = nb::object(), .ended = TieEnd::kConnectionDown};
        }
    }
    Asked asked;
    // wait_in_slices calls the lambda with each slice's length. The lambda returns true to stop
    // and false to wait another slice, and get(True, seconds) blocks for at most that slice.
    wait_in_slices(
        [&](double seconds) {
            try {
                nb::object record =
                    call_interrupt_deferred(get, nb::handle(Py_True), nb::float_(seconds));
                // A record that belongs to another query is dropped, and the wait goes on in the
                // next slice.
                if (!answers(record)) return false;
                asked.answer = std::move(record);
                return true;
            } catch (nb::python_error& e) {
                if (!e.matches(empty)) throw;
            }
            // Only a slice that ended empty checks the tie, so an answer that came in takes
            // precedence over a close or a failure noticed at the same moment.
            switch (tie.answer_ended()) {
                case TieEnd::kNone:
                    return false;
                case TieEnd::kClientClosed:  // once close() has begun, no answer is read
                    throw ClientClosed();
                case TieEnd::kConnectionDown:
                    // The receive thread hands over what came before it tells of the failure.
                    for (nb::object record; (record = take_now(get_nowait)).is_valid();)
                        if (answers(record)) {
                            asked.answer = std::move(record);
                            return true;
                        }
                    asked.ended = TieEnd::kConnectionDown;
                    return true;
            }
            // Any other TieEnd value keeps waiting.
            return false;
        },
        timeout, {.what = name});
    if (awaiting && !asked.answer.is_valid()) {
        // Nothing of this query's is left in the queue: a record handed to it just as it gave
        // up is let go here, or by the receive thread once its put returns.
        awaiting.reset();
        empty_queue(queue);
    }
    return asked;
}

// Returns false when the session has no receive_thread or the thread has no ident yet (not
// started). Otherwise it compares that ident with the calling thread's.
bool on_receive_thread(nb::handle self) {
    nb::object thread = nb::getattr(session_of(self), "receive_thread", nb::none());
    if (thread.is_none()) return false;
    nb::object ident = thread.attr("ident");
    return !ident.is_none() && nb::cast<unsigned long>(ident) == PyThread_get_thread_ident();
}

// The settings' userid, as UTF-8; utf8 is given the name "userid" for the error it raises on a bad
// value.
std::string userid(nb::handle self) {
    return std::string(utf8(attr(settings_of(self), "userid"), "userid"));
}

namespace {

// The per-kind field "<prefix><key><suffix>".
std::string kind_field(const QuoteClientTable& t, const std::string& key, const char* suffix) {
    // For example, field_prefix "i", key "x" and suffix "_queue" give "ix_queue".
    return t.field_prefix + key + suffix;
}

// Gives the client empty subscription lists.
void clear_subscriptions(nb::handle self, const QuoteClientTable& t) {
    // With one list, no per-kind lists are made. The per-kind names always use "i", not
    // field_prefix.
    if (t.subscribe_list) return nb::setattr(self, t.subscribe_list, nb::list());
    for (const std::string& k : t.kinds)
        nb::setattr(self, ("i" + k + "_subscribes").c_str(), nb::list());
}

}  // namespace

// Order matters: on_error is set before the callbacks, and the queues and temps are created before
// the lists. A new client starts with a 30-second query time-out, which ask reads.
void init_client(nb::handle self, const QuoteClientTable& t) {
    // Its attributes where a store to them is seen, so the callbacks a run of frames reads
    // are kept between changes (ClientAttrs).
    KeptAttrs::prepare(self);
    init_session(self);
    set_state(self, &N::on_error, nb::none());
    for (const char* name : t.callbacks) nb::setattr(self, name, nb::none());
    nb::object queue_type = korvex::py::imported("queue").attr("Queue");
    for (const std::string& k : t.kinds)
        nb::setattr(self, kind_field(t, k, "_queue").c_str(), queue_type());
    for (const std::string& k : t.kinds)
        nb::setattr(self, kind_field(t, k, "_temp").c_str(), nb::none());
    clear_subscriptions(self, t);
    set_state(self, &N::timeoutinterval, nb::int_(30));
    init_disconnect_state(self);
}

void start(nb::handle self, const QuoteClientTable& t) {
    // close_made uses the client's own close when the table has one, both for a start that a close
    // came into and as the cleanup passed to turn.run.
    StartTurn turn(self, session_sends_ender(self), off_session_threads(self));
    const auto close_made = [&] { t.close ? t.close(self) : close(self, t); };
    turn.run(
        [&] {
            // The accepted heads become a set of one-byte bytes objects. For example, "ab" gives
            // {b"a", b"b"}.
            nb::object heads = nb::steal(PySet_New(nullptr));
            if (!heads.is_valid()) throw nb::python_error();
            for (char c : t.accepted_heads)
                if (PySet_Add(heads.ptr(), to_bytes(std::string_view(&c, 1)).ptr()) != 0)
                    throw nb::python_error();
            nb::object session =
                open_session(self, t.session, turn.settings(), to_bytes(t.alive_frame()), heads);
            // The native receiver is attached before the session is adopted, so it is in place
            // before the client uses the session.
            if (t.attach) t.attach(self, session);
            adopt_session(self, session);
            // A close came meanwhile: what was made goes too.
            if (!turn.started(attr(turn.settings(), t.session.auth_key))) return close_made();
            // Reached only when the settings' auth_key entitles the account. Otherwise the start
            // ends closed above.
            connect_if_allowed(self, turn);
        },
        close_made);
}

// Builds the (host, port) pair from the current session's attributes, so it follows
// set_server_by_name as well as start.
nb::object get_current_server(nb::handle self, const QuoteClientTable& t) {
    if (!enabled(self)) return not_enabled(self, t);
    nb::object session = session_of(self);
    return nb::make_tuple(attr(session, "host"), attr(session, "port"));
}

nb::object get_server_list(nb::handle self, const QuoteClientTable& t) {
    if (!enabled(self)) return not_enabled(self, t);
    return attr(settings_of(self), t.session.servers_key);
}

nb::object set_server_by_name(nb::handle self, const QuoteClientTable& t, nb::handle name) {
    // Plain answers log the begin line even for a client that is not enabled. That client is
    // answered None, after not_enabled has told on_error. With pair answers, the same client gets
    // the refusal and logs nothing.
    const bool plain = t.plain_server_answers;
    if (plain) log(self, kSetServerTag + message_of(name) + " begin");
    if (!enabled(self)) {
        nb::object refusal = not_enabled(self, t);
        return plain ? nb::none() : refusal;
    }
    if (!plain) log(self, kSetServerTag + message_of(name) + " begin");
    nb::object server = find_server(attr(settings_of(self), t.session.servers_key), name);
    if (!server.is_valid()) {
        nb::str text = refusal_text("查無主機", {{name, "servername", kServerNameWanted}});
        tell_on_error(self, text);
        // An unknown name gives False or (False, text), depending on plain_server_answers;
        // on_error has already been told the text.
        return plain ? nb::object(nb::bool_(false)) : nb::make_tuple(false, text);
    }
    switch_server(self, server);
    return plain ? nb::object(nb::bool_(true)) : nb::make_tuple(true, "");
}

namespace {

// The live list `list`, after the lines `begin` and "<tag> <count>"; `refusal` when the client
// is not enabled.
nb::object listed(nb::handle self, const char* list, const std::string& begin, const char* tag,
                  nb::handle refusal) {
    // The refusal is borrowed and returned as given. The list itself is the client's live
    // attribute, not a copy, so a caller's edits change the registrations.
    if (!enabled(self)) return nb::borrow(refusal);
    nb::object items = attr(self, list);
    log(self, begin);
    log(self, std::string(tag) + " " + std::to_string(nb::len(items)));
    return items;
}

}  // namespace

nb::object get_subscribes(nb::handle self, const char* list, const char* tag) {
    // The tag serves as both log lines' start. Each refusal is a fresh empty list, so editing it
    // touches nothing.
    return listed(self, list, tag, tag, nb::list());
}

nb::object get_subscribe(nb::handle self, const QuoteClientTable& t) {
    return listed(self, t.subscribe_list, "get_subscribe begin", "get_subscribe", nb::none());
}

// The close step empties the temps and the subscription lists, so nothing is replayed after a
// later log-in.
void close(nb::handle self, const QuoteClientTable& t) {
    close_client(self, [&] {
        for (const std::string& k : t.kinds)
            nb::setattr(self, kind_field(t, k, "_temp").c_str(), nb::none());
        clear_subscriptions(self, t);
    });
}

void handle_connected(nb::handle self, const QuoteClientTable& t, nb::handle notice) {
    // Inside the gate, the log-in frame goes first and the replayed registrations follow it.
    // logged_in comes last, so requests waiting at the gate are written only after all the
    // registrations.
    auto login = [&](nb::handle socket) {
        GateHold gate(self, "a connection's log-in");
        send_on(socket, t.connect_frame(userid(self)));
        t.replay(self, socket);
        gate.logged_in(socket);
    };
    handle_login(self, notice, login, t.connected_prefix);
}

void handle_error(nb::handle self, const QuoteClientTable& t, nb::handle error) {
    handle_error(self, error, t.error_prefix, t.error_order);
}

// ---- The client class --------------------------------------------------------------------

void add_session_methods(MethodTable& methods, const QuoteClientTable& t,
                         const std::string& init_help) {
    // The table is captured by reference in this lambda and in each one below.
    if (t.init)
        methods.def0("__init__", "", init_help.c_str(), t.init);
    else
        methods.def0("__init__", "", init_help.c_str(),
                     [&t](nb::handle self) { init_client(self, t); });
    methods.def0("start", "None", start_help(t).c_str(), [&t](nb::handle self) { start(self, t); });
    methods.def0("_connect", "", "", [](nb::handle self) { connect(self); });
    // One binder serves all four methods: get_current_server, get_server_list, set_sever_by_name
    // and get_subscribe.
    const Binder bind = t.server_binding;
    if (t.current_server)
        methods.def0("get_current_server", kCurrentServerResult, current_server_help(t).c_str(),
                     t.current_server, bind);
    else
        methods.def0(
            "get_current_server", kCurrentServerResult, current_server_help(t).c_str(),
            [&t](nb::handle self) { return get_current_server(self, t); }, bind);
    if (t.server_list)
        methods.def0("get_server_list", kServerListResult, server_list_help(t).c_str(),
                     t.server_list, bind);
    else
        methods.def0(
            "get_server_list", kServerListResult, server_list_help(t).c_str(),
            [&t](nb::handle self) { return get_server_list(self, t); }, bind);
    methods.def1(
        kSetServerMethod, {"servername", "str"},
        t.plain_server_answers ? "Optional[bool]" : kPairResult, set_server_help(t).c_str(),
        [&t](nb::handle self, nb::handle name) { return set_server_by_name(self, t, name); }, bind);
    // get_subscribe is defined only for a client with a single subscription list. Clients with
    // per-kind lists register their own getters.
    if (t.subscribe_list)
        methods.def0(
            "get_subscribe", t.subscribe_list_type, subscribe_list_help(t).c_str(),
            [&t](nb::handle self) { return get_subscribe(self, t); }, bind);
}

void add_event_methods(MethodTable& methods, nb::dict ns, const QuoteClientTable& t) {
    add_handler_methods(
        methods, t.on_message,
        [&t](nb::handle self, nb::handle notice) { handle_connected(self, t, notice); },
        [&t](nb::handle self, nb::handle error) { handle_error(self, t, error); });
    // _callback goes straight into the class namespace rather than the method table.
    ns["_callback"] = callback_method(t.callback_doc, true);
    if (t.close)
        methods.def0("close", "None", close_help(t).c_str(), t.close);
    else
        methods.def0("close", "None", close_help(t).c_str(),
                     [&t](nb::handle self) { close(self, t); });
}

}  // namespace korvex::py
