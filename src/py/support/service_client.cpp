/*
 * Defines a client class at run time from a ClientSpec: a namespace dict of native methods becomes
 * a class in the module. __init__ sets each spec attribute to its initial value. start reads
 * `_usersettings`, builds a logger and either a Linkwell TCP session or an HttpClient, looking
 * their classes up in the module's globals. close disables the client and closes what start made.
 */
#include "py/support/service_client.h"

#include <string>

#include "py/support/pyops.h"
#include "py/support/record.h"

namespace korvex::py {

namespace {

using namespace nb::literals;

constexpr const char* kNotAllowed = "不允許連線";
constexpr const char* kConnectFailed = "連線失敗";

// None, and any value outside the enum, give the interpreter's None.
nb::object initial(Initial kind) {
    switch (kind) {
        case Initial::False:
            return nb::bool_(false);
        case Initial::Zero:
            return nb::int_(0);
        case Initial::Thirty:
            return nb::int_(30);
        case Initial::None:
            break;
    }
    return nb::none();
}

// log, report and call_if_set do nothing when the attribute is None, so a client without a logger
// or callbacks still starts and closes.
void log(nb::handle self, nb::handle text) {
    nb::object logger = self.attr("logger");
    if (!logger.is_none()) logger.attr("log")(text);
}

void report(nb::handle self, const char* text) {
    nb::str s(text);
    nb::object on_error = self.attr("on_error");
    if (!on_error.is_none()) on_error(s);
}

void call_if_set(nb::handle self, const char* name) {
    nb::object fn = self.attr(name);
    if (!fn.is_none()) fn();
}

// The folder follows the working directory at the time start runs: a cwd of /srv/app gives
// /srv/app/logs.
nb::object logs_dir() {
    nb::object cwd = nb::module_::import_("os").attr("getcwd")();
    return concat(cwd, nb::str("/logs"));
}

void close_if_set(nb::handle self, const char* name) {
    nb::object obj = self.attr(name);
    if (!obj.is_none()) obj.attr("close")();
}

void new_logger(nb::handle self, nb::handle globals, const ClientSpec& spec) {
    nb::object logger_cls = lookup_global(globals, "BackgroundLogger");
    self.attr("logger") = logger_cls(logs_dir(), "log_file_name"_a = spec.log_file);
}

void start_tcp(nb::handle self, nb::handle globals, const ClientSpec& spec) {
    // A second start replaces the previous session and logger; both are closed first.
    if (nb::hasattr(self, "_linkwell")) close_if_set(self, "_linkwell");
    close_if_set(self, "logger");
    new_logger(self, globals, spec);
    nb::object frames = lookup_global(globals, spec.frame_class);
    nb::object heartbeat =
        spec.family == ClientFamily::Trade ? frames.attr("alive")() : frames.attr("alive")("API");
    nb::object settings = self.attr("_usersettings");
    // One code per (class, attribute) pair goes into the set; a failing PySet_Add raises the
    // pending interpreter error.
    nb::object accepted = nb::steal(PySet_New(nullptr));
    for (const auto& [cls, code] : spec.accepted)
        if (PySet_Add(accepted.ptr(), lookup_global(globals, cls).attr(code).ptr()) != 0)
            throw nb::python_error();
    nb::object linkwell = lookup_global(globals, "Linkwell")(
        settings.attr(spec.server_ip), settings.attr(spec.server_port), heartbeat, accepted,
        "on_connected"_a = self.attr("_linkwell_on_connected"),
        "on_disonnected"_a = self.attr("_linkwell_on_disconnected"),
        "on_alive"_a = self.attr("_linkwell_on_alive"),
        "on_message"_a = self.attr("_linkwell_on_message"),
        "on_error"_a = self.attr("_linkwell_on_error"));
    self.attr("_linkwell") = linkwell;
    // The session is stored before the entitlement check, so a client that is not entitled still
    // holds a session that close() closes, but it never connects.
    self.attr("_enabled") = settings.attr(spec.auth);
    if (spec.family == ClientFamily::Trade) {
        self.attr("_limmiter") = lookup_global(globals, "Limiter")(settings.attr(spec.limit));
        self.attr("httpclient") = lookup_global(globals, "HttpClient")(settings.attr("url"), "");
    }
    if (equals_false(self.attr("_enabled"))) return;
    nb::object host = linkwell.attr("host");
    // A Linkwell without a host is reported and logged as kNotAllowed and left unconnected.
    if (host.is_none()) {
        report(self, kNotAllowed);
        log(self, nb::str(kNotAllowed));
        return;
    }
    std::string line =
        "connecting to server " + text_utf8(host) + " " + text_utf8(linkwell.attr("port"));
    log(self, nb::str(line.c_str()));
    linkwell.attr("connect")();
}

void start_account(nb::handle self, nb::handle globals, const ClientSpec& spec) {
    close_if_set(self, "logger");
    nb::object settings = self.attr("_usersettings");
    nb::object ip = settings.attr(spec.server_ip);
    nb::object http = lookup_global(globals, "HttpClient")(ip, "/WS_GetJson");
    self.attr("httpclient") = http;
    new_logger(self, globals, spec);
    self.attr("_enabled") = settings.attr(spec.auth);
    self.attr("_limmiter") = lookup_global(globals, "Limiter")(settings.attr(spec.limit));
    // A client that is not entitled is only reported to on_error, while a missing address is both
    // reported and logged.
    if (equals_false(self.attr("_enabled"))) {
        report(self, kNotAllowed);
        return;
    }
    if (ip.is_none()) {
        report(self, kNotAllowed);
        log(self, nb::str(kNotAllowed));
        return;
    }
    // A reply whose ok equals True calls on_connected and logs the address with the reply;
    // anything else reports kConnectFailed and calls on_disconnected.
    nb::object reply = http.attr("connect_test")();
    if (equals(reply.attr("ok"), Py_True)) {
        call_if_set(self, "on_connected");
        std::string line = "connect server -" + text_utf8(ip) + " " + text_utf8(reply);
        log(self, nb::str(line.c_str()));
    } else {
        report(self, kConnectFailed);
        call_if_set(self, "on_disconnected");
    }
}

// Account clients keep `_usersettings` after close. TCP clients drop it, so it must be set again
// before another start.
void close_client(nb::handle self, const ClientSpec& spec) {
    self.attr("_enabled") = nb::bool_(false);
    if (spec.family != ClientFamily::Account) {
        self.attr("_usersettings") = nb::none();
        close_if_set(self, "_linkwell");
    }
    close_if_set(self, "logger");
}

// Connection events: logged for now; the protocol handling of each client builds on them.
void add_linkwell_handlers(nb::dict ns) {
    // Each handler accepts a msg that may be None and logs its own name followed by the event's
    // text.
    auto logged = [](const char* name) {
        return instance_method(nb::cpp_function(
            [name](nb::handle self, nb::handle event) {
                log(self, nb::str((std::string(name) + " " + text_utf8(event)).c_str()));
            },
            nb::name(name), "self"_a, "msg"_a.none()));
    };
    ns["_linkwell_on_connected"] = logged("_linkwell_on_connected");
    ns["_linkwell_on_disconnected"] = logged("_linkwell_on_disconnected");
    ns["_linkwell_on_error"] = logged("_linkwell_on_error");
    ns["_linkwell_on_alive"] = instance_method(nb::cpp_function(
        [](nb::handle, nb::handle) {}, nb::name("_linkwell_on_alive"), "self"_a, "msg"_a.none()));
    ns["_linkwell_on_message"] = instance_method(nb::cpp_function([](nb::handle, nb::handle) {},
                                                                  nb::name("_linkwell_on_message"),
                                                                  "self"_a, "data"_a.none()));
}

}  // namespace

nb::object define_client(nb::module_ m, const ClientSpec& spec) {
    // The methods capture a pointer to spec, not a copy, so spec must outlive every call.
    const ClientSpec* s = &spec;
    nb::object globals = nb::borrow(PyModule_GetDict(m.ptr()));
    nb::dict ns;
    ns["__init__"] = instance_method(nb::cpp_function(
        [s](nb::handle self) {
            for (const auto& [name, kind] : s->attributes) nb::setattr(self, name, initial(kind));
        },
        nb::name("__init__"), "self"_a));
    ns["start"] = instance_method(nb::cpp_function(
        [s, globals](nb::handle self) {
            if (s->family == ClientFamily::Account)
                start_account(self, globals, *s);
            else
                start_tcp(self, globals, *s);
        },
        nb::name("start"), "self"_a));
    ns["close"] = instance_method(nb::cpp_function([s](nb::handle self) { close_client(self, *s); },
                                                   nb::name("close"), "self"_a));
    // Only TCP clients get the handlers that start_tcp passes to Linkwell.
    if (spec.family != ClientFamily::Account) add_linkwell_handlers(ns);
    return make_namespace_class(m, spec.class_name, ns, spec.doc);
}

}  // namespace korvex::py
