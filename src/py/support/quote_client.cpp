/*
 * Runs the session side of a quote client whose whole state lives as attributes on a Python
 * object. init_client gives it empty fields, and start builds the logger and the Linkwell session
 * from the settings and then connects. The server, subscription and close operations read and
 * change those same attributes. The session's events come back through the _linkwell_on_* methods,
 * which drop any event once close() has set the settings to None and report an outage through
 * on_error at most once. The add_*_methods functions bind all this into a method table, and
 * make_client_class builds the class with type(name, (), ns).
 */
#include "py/support/quote_client.h"

#include <chrono>

#include <nanobind/stl/string.h>

#include "py/support/args.h"
#include "py/support/method_table.h"
#include "py/support/pyops.h"

namespace korvex::py {

using namespace nb::literals;

namespace {

double now_seconds() {
    using namespace std::chrono;
    // Wall-clock seconds as a double, the same scale as the float stored in
    // last_disconnect_seconds.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

nb::object attr(nb::handle self, const char* name) {
    return nb::getattr(self, name);
}

bool is_set(nb::handle value) {
    return value.is_valid() && !value.is_none();
}

nb::object text_of(nb::handle value) {
    // PyObject_Str gives a new reference, or null with an error set; stealing it lets callers
    // detect that failure with is_valid().
    return nb::steal(PyObject_Str(value.ptr()));
}

std::string message_of(nb::handle error) {
    nb::object s = text_of(error);
    // A failed str() is raised again as the pending Python error.
    if (!s.is_valid()) throw nb::python_error();
    return std::string(utf8(s));
}

// The settings object, or none once the client has been closed.
nb::object settings_of(nb::handle self) {
    return attr(self, "_usersettings");
}

// A number of seconds (a number, or text that reads as one).
double seconds(nb::handle value) {
    // PyNumber_Float also parses text, so "7.5" gives 7.5; anything else raises.
    nb::object f = nb::steal(PyNumber_Float(value.ptr()));
    if (!f.is_valid()) throw nb::python_error();
    return PyFloat_AS_DOUBLE(f.ptr());
}

double interval_of(nb::handle settings) {
    return seconds(attr(settings, "intervalSeconds"));
}

bool truthy(nb::handle value) {
    // PyObject_IsTrue returns -1 when __bool__ or __len__ raises.
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// An event after close() finds no settings; it is logged (when a logger is left) and dropped.
bool closed(nb::handle self, nb::handle notice) {
    // close() sets _usersettings to None, so a missing settings object is what marks the client as
    // closed.
    if (is_set(settings_of(self))) return false;
    log(self, notice);
    return true;
}

}  // namespace

bool enabled(nb::handle self) {
    // Compares with ==, so 0 and 0.0 disable the client like False does, while None, 1 or any text
    // enable it. For example, _enabled = 0 gives eq = 1, and the function returns false.
    int eq = PyObject_RichCompareBool(attr(self, "_enabled").ptr(), Py_False, Py_EQ);
    if (eq < 0) throw nb::python_error();
    return eq == 0;
}

void log(nb::handle self, nb::handle value) {
    nb::object logger = attr(self, "logger");
    // With no logger (before start, or after __init__), the value is silently dropped.
    if (is_set(logger)) logger.attr("log")(value);
}

void log(nb::handle self, const std::string& text) {
    log(self, to_str(text));
}

void report(nb::handle self, nb::handle value) {
    nb::object fn = attr(self, "on_error");
    if (is_set(fn)) fn(value);
}

void report(nb::handle self, const std::string& text) {
    report(self, to_str(text));
}

nb::object module_name(const QuoteClientTable& t, const char* name) {
    // Imports the table's module on every call, so the name is resolved when the operation runs.
    return nb::module_::import_(t.module).attr(name);
}

nb::object error_text(const QuoteClientTable& t, const char* name) {
    return module_name(t, "Error").attr(name);
}

nb::object not_enabled(nb::handle self, const QuoteClientTable& t) {
    nb::object text = error_text(t, "MSG011");
    report(self, text);
    // The refusal is the pair (False, text), after the text has gone to on_error.
    return nb::make_tuple(false, text);
}

void send_frame(nb::handle self, std::string_view frame) {
    // sendall writes every byte or raises; the frame goes out as bytes on the session's socket.
    attr(attr(self, "_linkwell"), "socket").attr("sendall")(to_bytes(frame));
}

// Serializes queries on `lock`: only one frame is in flight per lock, and its reply is the next
// item put on `queue`. The lock stays held until return, including while waiting for the reply.
nb::object ask(nb::handle self, std::mutex& lock, nb::handle queue, std::string_view frame) {
    nb::object timeout = attr(self, "timeoutinterval");
    nb::object empty = nb::module_::import_("queue").attr("Empty");
    std::unique_lock held(lock, std::defer_lock);
    {
        // The GIL is dropped while waiting for the mutex, because the thread holding the mutex may
        // need the GIL to finish its queue.get and release it.
        nb::gil_scoped_release unlocked;
        held.lock();
    }
    // Without this drain, a late reply to an earlier query that timed out would be taken as the
    // answer to this one.
    for (;;) {  // drop what earlier queries left behind
        try {
            queue.attr("get_nowait")();
        } catch (nb::python_error& e) {
            // Only queue.Empty ends the drain; any other error propagates, and unique_lock still
            // releases the mutex.
            if (e.matches(empty)) break;
            throw;
        }
    }
    send_frame(self, frame);
    try {
        // Waits at most timeoutinterval seconds (30 by default).
        return queue.attr("get")("timeout"_a = timeout);
    } catch (nb::python_error& e) {
        if (!e.matches(empty)) throw;
        // A timeout returns a null object rather than raising, so callers must check is_valid().
        return nb::object();
    }
}

std::string userid(nb::handle self) {
    // After close() the settings are None, so the attribute read raises.
    return std::string(utf8(attr(settings_of(self), "userid"), "userid"));
}

namespace {

// The per-kind field "<prefix><key><suffix>".
std::string kind_field(const QuoteClientTable& t, const std::string& key, const char* suffix) {
    // With prefix "i" and key "K", the suffix "_queue" gives "iK_queue".
    return t.field_prefix + key + suffix;
}

// Gives the client empty subscription lists.
void clear_subscriptions(nb::handle self, const QuoteClientTable& t) {
    // A table with one subscribe list resets only that list. Otherwise each kind gets its own
    // "i<kind>_subscribes", which always uses "i" rather than field_prefix.
    if (t.subscribe_list) return nb::setattr(self, t.subscribe_list, nb::list());
    for (const std::string& k : t.kinds)
        nb::setattr(self, ("i" + k + "_subscribes").c_str(), nb::list());
}

}  // namespace

void init_client(nb::handle self, const QuoteClientTable& t) {
    nb::setattr(self, "_usersettings", nb::none());
    nb::setattr(self, "_linkwell", nb::none());
    nb::setattr(self, "logger", nb::none());
    nb::setattr(self, "_enabled", nb::bool_(false));
    nb::setattr(self, "on_error", nb::none());
    // Each table callback starts as None, which guarded_callback treats as not set.
    for (const char* name : t.callbacks) nb::setattr(self, name, nb::none());
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    // Each kind gets its own reply queue, which ask drains and waits on.
    for (const std::string& k : t.kinds)
        nb::setattr(self, kind_field(t, k, "_queue").c_str(), queue_type());
    for (const std::string& k : t.kinds)
        nb::setattr(self, kind_field(t, k, "_temp").c_str(), nb::none());
    clear_subscriptions(self, t);
    // This is the wait in seconds for a queried reply.
    nb::setattr(self, "timeoutinterval", nb::int_(30));
    // A value of 0 means no disconnect has been stamped yet; on_disconnected treats it that way.
    nb::setattr(self, "last_disconnect_seconds", nb::int_(0));
    nb::setattr(self, "last_disconnect_status", nb::bool_(false));
}

void start(nb::handle self, const QuoteClientTable& t) {
    // A second start retires the session and logger of the first.
    if (nb::object old = attr(self, "_linkwell"); is_set(old)) old.attr("close")();
    if (nb::object old = attr(self, "logger"); is_set(old)) old.attr("close")();

    nb::object cwd = nb::module_::import_("os").attr("getcwd")();
    // The log directory is "<cwd>/logs".
    nb::object dir = nb::str("{}/logs").attr("format")(cwd);
    nb::setattr(self, "logger",
                module_name(t, "BackgroundLogger")(dir, "log_file_name"_a = t.log_file));
    nb::object settings = settings_of(self);  // none: start fails on its first setting
    nb::object heads = nb::steal(PySet_New(nullptr));
    // Each byte of accepted_heads becomes a one-byte bytes object in the set.
    for (char c : t.accepted_heads) PySet_Add(heads.ptr(), to_bytes(std::string_view(&c, 1)).ptr());
    nb::object host = attr(settings, t.ip_key);
    nb::object port = attr(settings, t.port_key);
    nb::object session =
        module_name(t, "Linkwell")(host, port, to_bytes(t.alive_frame()), heads,
                                   "on_connected"_a = attr(self, "_linkwell_on_connected"),
                                   "on_disonnected"_a = attr(self, "_linkwell_on_disconnected"),
                                   "on_alive"_a = attr(self, "_linkwell_on_alive"),
                                   "on_message"_a = attr(self, "_linkwell_on_message"),
                                   "on_error"_a = attr(self, "_linkwell_on_error"));
    // The native receiver is attached before the session is stored on the client.
    if (t.attach) t.attach(self, session);
    nb::setattr(self, "_linkwell", session);
    // The value of the settings' auth key is stored unchanged, and enabled() applies its
    // not-equal-to-False rule to it.
    nb::setattr(self, "_enabled", attr(settings, t.auth_key));
    if (!enabled(self)) return;
    // A session without a host is refused: the refusal is reported and logged, and no connect is
    // attempted.
    if (attr(session, "host").is_none()) {
        report(self, "不允許連線");
        log(self, "不允許連線");
        return;
    }
    connect(self);
}

void connect(nb::handle self) {
    // Called by start and set_server_by_name, and also directly as _connect; a disabled client
    // does nothing.
    if (!enabled(self)) return;
    nb::object session = attr(self, "_linkwell");
    log(self, "connecting to server " + message_of(attr(session, "host")) + " " +
                  message_of(attr(session, "port")));
    session.attr("connect")();
}

nb::object get_current_server(nb::handle self, const QuoteClientTable& t) {
    // A disabled client gets (False, MSG011 text) instead of (host, port).
    if (!enabled(self)) return not_enabled(self, t);
    nb::object session = attr(self, "_linkwell");
    return nb::make_tuple(attr(session, "host"), attr(session, "port"));
}

nb::object get_server_list(nb::handle self, const QuoteClientTable& t) {
    if (!enabled(self)) return not_enabled(self, t);
    return attr(settings_of(self), t.servers_key);
}

nb::object set_server_by_name(nb::handle self, const QuoteClientTable& t, nb::handle name) {
    // In plain mode the answers are None, False or True, and the "begin" line is logged before the
    // enabled check. Otherwise the answers are tuples such as (False, text) and (True, ""), and
    // the line is logged after the check.
    const bool plain = t.plain_server_answers;
    if (plain) log(self, "set_severbyname " + message_of(name) + " begin");
    if (!enabled(self)) {
        nb::object refusal = not_enabled(self, t);
        return plain ? nb::none() : refusal;
    }
    if (!plain) log(self, "set_severbyname " + message_of(name) + " begin");
    nb::object servers = attr(settings_of(self), t.servers_key);
    // Membership follows the server collection's own __contains__; -1 means it raised.
    int found = PySequence_Contains(servers.ptr(), name.ptr());
    if (found < 0) throw nb::python_error();
    if (!found) {
        report(self, "查無主機");
        return plain ? nb::object(nb::bool_(false)) : nb::make_tuple(false, "查無主機");
    }
    nb::object server = servers[name];
    nb::object session = attr(self, "_linkwell");
    // The session takes the entry's ip and port, and connect() then opens the connection with
    // them.
    nb::setattr(session, "host", attr(server, "ip"));
    nb::setattr(session, "port", attr(server, "port"));
    connect(self);
    log(self, "set_severbyname OK");
    return plain ? nb::object(nb::bool_(true)) : nb::make_tuple(true, "");
}

namespace {

// The live list `list`, after the lines `begin` and "<tag> <count>"; `refusal` when the client
// is not enabled.
nb::object listed(nb::handle self, const char* list, const std::string& begin, const char* tag,
                  nb::handle refusal) {
    // A disabled client gets the caller's refusal: a new empty list from get_subscribes, or None
    // from get_subscribe.
    if (!enabled(self)) return nb::borrow(refusal);
    nb::object items = attr(self, list);
    log(self, begin);
    // Three stored entries under tag "get_subscribe" log "get_subscribe 3".
    log(self, std::string(tag) + " " + std::to_string(nb::len(items)));
    return items;
}

}  // namespace

nb::object get_subscribes(nb::handle self, const char* list, const char* tag) {
    // For these lists, the tag also serves as the "begin" line.
    return listed(self, list, tag, tag, nb::list());
}

nb::object get_subscribe(nb::handle self, const QuoteClientTable& t) {
    return listed(self, t.subscribe_list, "get_subscribe begin", "get_subscribe", nb::none());
}

void close(nb::handle self, const QuoteClientTable& t) {
    // Disabling first stops dispatch_frames at its next check. Dropping the settings before the
    // session closes means any event the close triggers is logged and dropped by closed().
    nb::setattr(self, "_enabled", nb::bool_(false));
    for (const std::string& k : t.kinds)
        nb::setattr(self, kind_field(t, k, "_temp").c_str(), nb::none());
    clear_subscriptions(self, t);
    nb::setattr(self, "_usersettings", nb::none());
    if (nb::object session = attr(self, "_linkwell"); is_set(session)) session.attr("close")();
    // The logger closes last, so events raised while the session closes can still be written.
    if (nb::object logger = attr(self, "logger"); is_set(logger)) logger.attr("close")();
}

void on_connected(nb::handle self, const QuoteClientTable& t, nb::handle notice) {
    if (closed(self, notice)) return;
    try {
        log(self, notice);
        // Clearing the status lets the next outage be reported again.
        nb::setattr(self, "last_disconnect_status", nb::bool_(false));
        // Logs in with the settings' user id, then has the table register every stored
        // subscription again.
        send_frame(self, t.connect_frame(userid(self)));
        t.replay(self);
    } catch (nb::python_error& e) {
        // A failure in logging in or replaying is reported with the table's prefix and logged. The
        // application's on_connected is then skipped.
        const std::string what = message_of(e.value());
        report(self, t.connected_report + what);
        log(self, "linkwell_on_connected -Exception " + what);
        return;
    } catch (const std::exception& e) {
        report(self, t.connected_report + std::string(e.what()));
        log(self, "linkwell_on_connected -Exception " + std::string(e.what()));
        return;
    }
    // Reached only after a successful login and replay, and called with no arguments.
    guarded_callback(self, attr(self, "on_connected"), nb::tuple());
}

void on_disconnected(nb::handle self, nb::handle notice) {
    if (closed(self, notice)) return;
    log(self, notice);
    double stamp = seconds(attr(self, "last_disconnect_seconds"));
    // The first disconnect stamps now, so now - stamp is about 0 and nothing is reported yet. With
    // a 10-second interval and a stamp at 100, a disconnect at 111 gives 11 > 10: it is reported
    // and stamped 111, and the status becomes true. Later disconnects stay silent until
    // on_connected clears the status.
    if (stamp == 0) {
        stamp = now_seconds();
        nb::setattr(self, "last_disconnect_seconds", nb::float_(stamp));
    }
    const double now = now_seconds();
    if (now - stamp > interval_of(settings_of(self)) &&
        !truthy(attr(self, "last_disconnect_status"))) {
        // State first, so a handler running beside this one cannot report the same outage.
        nb::setattr(self, "last_disconnect_seconds", nb::float_(now));
        nb::setattr(self, "last_disconnect_status", nb::bool_(true));
        report(self, "disconnected");
    }
    // The application's callback runs every time, whether or not the outage was reported.
    guarded_callback(self, attr(self, "on_disonnected"), nb::tuple());
}

void on_error_of(nb::handle self, const QuoteClientTable& t, nb::handle error) {
    if (closed(self, error)) return;
    if (t.log_error_first) log(self, error);
    const double stamp = seconds(attr(self, "last_disconnect_seconds"));
    // Uses the same window as on_disconnected but changes neither the stamp nor the status. With
    // no stamp yet (0), now - 0 exceeds any interval, so the error is reported unless an outage is
    // already flagged.
    if (now_seconds() - stamp > interval_of(settings_of(self)) &&
        !truthy(attr(self, "last_disconnect_status")))
        report(self, t.error_report + message_of(error));
    if (!t.log_error_first) log(self, error);
}

void on_alive(nb::handle self, nb::handle notice) {
    // There is no closed check, so this logs through whatever logger is still set.
    log(self, notice);
}

void guarded_callback(nb::handle self, nb::handle callback, nb::handle args) {
    if (!is_set(callback)) return;
    // Any args object is passed as the positional tuple; a null result means the callback raised.
    nb::object result = nb::steal(PyObject_Call(callback.ptr(), args.ptr(), nullptr));
    if (result.is_valid()) return;
    nb::python_error failure;  // takes the raised exception
    // The exception object goes to on_error and is not raised again, so a failing callback never
    // aborts the event handler.
    report(self, failure.value());
}

// ---- The client class --------------------------------------------------------------------

nb::dict client_namespace(nb::module_ m, const char* name,
                          std::span<const char* const[2]> callbacks, std::size_t none_from) {
    nb::dict ns, annotations;
    // Each callback pair is (name, annotation text). Every callback is annotated, but only those
    // from index none_from on get a class-level None; with three callbacks and none_from 1, the
    // first is only annotated.
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        if (i >= none_from) ns[callbacks[i][0]] = nb::none();
        annotations[callbacks[i][0]] = nb::str(callbacks[i][1]);
    }
    // __annotations__ is set only when there is at least one callback.
    if (!callbacks.empty()) ns["__annotations__"] = annotations;
    ns["__doc__"] = nb::none();
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    return ns;
}

void add_session_methods(MethodTable& methods, const QuoteClientTable& t) {
    // A table's own constructor replaces the default init_client.
    if (t.init)
        methods.def0("__init__", "", t.init);
    else
        methods.def0("__init__", "", [&t](nb::handle self) { init_client(self, t); });
    methods.def0("start", "", [&t](nb::handle self) { start(self, t); });
    methods.def0("_connect", "", [](nb::handle self) { connect(self); });
    if (t.current_server)
        methods.def0("get_current_server", t.current_server_doc, t.current_server);
    else
        methods.def0("get_current_server", t.current_server_doc,
                     [&t](nb::handle self) { return get_current_server(self, t); });
    if (t.server_list)
        methods.def0("get_server_list", t.server_list_doc, t.server_list);
    else
        methods.def0("get_server_list", t.server_list_doc,
                     [&t](nb::handle self) { return get_server_list(self, t); });
    methods.def1(
        "set_sever_by_name", "servername", t.set_server_doc,
        [&t](nb::handle self, nb::handle name) { return set_server_by_name(self, t, name); });
    // get_subscribe exists only for tables that keep a single subscribe list.
    if (t.subscribe_list)
        methods.def0("get_subscribe", "查詢已註冊商品",
                     [&t](nb::handle self) { return get_subscribe(self, t); });
}

void add_event_methods(MethodTable& methods, nb::dict ns, const QuoteClientTable& t) {
    methods.def1("_linkwell_on_message", "message", "", t.on_message);
    methods.def1("_linkwell_on_connected", "error", "",
                 [&t](nb::handle self, nb::handle error) { on_connected(self, t, error); });
    methods.def1("_linkwell_on_disconnected", "error", "", &on_disconnected);
    methods.def1("_linkwell_on_alive", "error", "", &on_alive);
    methods.def1("_linkwell_on_error", "error", "",
                 [&t](nb::handle self, nb::handle error) { on_error_of(self, t, error); });
    // _callback(callback, *args): the one method with a variable argument list.
    auto call = [](nb::handle self, nb::handle fn, nb::args args) {
        guarded_callback(self, fn, args);
    };
    // With a doc, the signature names self, callback (which may be None) and args; without one,
    // only the name is given.
    nb::object callback =
        t.callback_doc
            ? nb::cpp_function(call, nb::name("_callback"), nb::arg("self"),
                               nb::arg("callback").none(), nb::arg("args"), t.callback_doc)
            : nb::cpp_function(call, nb::name("_callback"));
    ns["_callback"] = instance_method(callback);
    if (t.close)
        methods.def0("close", t.close_doc, t.close);
    else
        methods.def0("close", t.close_doc, [&t](nb::handle self) { close(self, t); });
}

void make_client_class(nb::module_ m, const char* name, nb::dict ns) {
    // Calling the built-in type with an empty bases tuple makes a plain class derived from object
    // alone.
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    m.attr(name) = type(name, nb::make_tuple(), ns);
}

}  // namespace korvex::py
