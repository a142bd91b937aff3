// korvex.core.httpclient: `HttpClient`, the synchronous client of the web API and of the
// account service. Requests run without the interpreter lock; failures come back as replies, and
// an interrupt (Ctrl-C) ends a request and is raised.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/reply_json.h"
#include "py/support/interp/signature.h"
#include "py/support/interp/values.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
using namespace nb::literals;
using korvex::Result;
using korvex::http::Reply;
using korvex::py::utf8;

namespace {

// Set as the module's documentation at load. It spells out the reply shapes that post(), query()
// and connect_test() build below, including which failures become replies and which are raised.
constexpr const char* kModuleDoc = R"(HTTP client of the web API and of the account service.

HttpClient(base, path) sends every request to base + path + the request path; `url` is the
base in use (none until one is given: requests then fail with "no server address").

post(path, data): POST with data as form fields (a dict of str), as the body itself (str or
bytes), or empty ("" or None). The reply's data is an HttpResponse (status_code, text).

Account service, on base + path (path "/WS_GetJson"):
  query(code, body) POSTs the JSON text {"code": code, "body": {"TAG0": ..., "TAG1": ...}}
  (Content-Type application/json; charset=utf-8), body keys in the caller's order. The
  service answers with a 2xx status and the JSON object {"ok": true, "rows": [{...}, ...]},
  one object per result row, or {"ok": false, "error": "<text>"}. The reply's data is the list
  of rows, each a dict.
  connect_test() sends GET to base + path; the service is reachable when the status is 2xx.

Every reply is an HttpReply(ok, data, errormessage). A failure (no server address, refused
connection, time-out, untrusted certificate, non-2xx status, a body larger than 64 MiB after
content decoding ("reply larger than 67108864 bytes"), a body that is not UTF-8 or, for query,
not the JSON above) gives ok False and the reason in errormessage; nothing is raised
except TypeError for arguments of the wrong type, and KeyboardInterrupt when Ctrl-C ends a
request. Request data never appears in a reply or an error text.

https checks the server certificate and host name against the system's certificate store, or
against the PEM file in `cafile` when that is set. `connect_timeout` (5 s) bounds the
connection, `timeout` (30 s) the whole request; both in seconds.)";

// This module's namespace: replies are made by what its names HttpReply(ok, data, errormessage)
// and HttpResponse(status_code, text) hold, as the module's Python code would make them.
PyObject* g_names = nullptr;

// Plain settings, read again for every request. An empty `base` makes each request fail with "no
// server address" before any network work, and `path` always goes between the base and the request
// path.
struct HttpClient {
    std::optional<std::string> base;
    std::string path;
    double connect_timeout = 5.0;
    double timeout = 30.0;
    std::optional<std::string> cafile;

    // Converts the seconds to whole milliseconds, rounding up, so a small positive timeout never
    // becomes zero: 0.0004 s gives ceil(0.4) = 1 ms, and 5.0 gives 5000 ms. An unset cafile is
    // passed as an empty text, and the cancellation member is left empty here for run() to fill.
    korvex::http::Options options() const {
        auto ms = [](double s) {
            // The cap keeps the value within a long: a timeout of 1e10 s would be 1e13 ms and is
            // clipped to 1e12 ms.
            constexpr double kLongest = 1e12;  // ms; beyond it waiting is unbounded in practice
            return std::chrono::milliseconds(
                static_cast<long>(std::min(std::ceil(s * 1000), kLongest)));
        };
        return {ms(connect_timeout), ms(timeout), cafile.value_or(""), {}};
    }
};

// The reply class is looked up in g_names on each call under an interned name, so make_records()
// must have filled g_names before any reply is made.
nb::object make_reply(bool ok, nb::handle data, std::string_view error) {
    nb::object cls =
        nb::borrow(korvex::py::module_class(g_names, korvex::py::interned("HttpReply")));
    return cls(nb::bool_(ok), data, korvex::py::to_str(error));
}

nb::object failure(std::string_view error) {
    return make_reply(false, nb::none(), error);
}

// The reply of a request that failed: `prefix` and the text the failure's exception says.
nb::object failure(const korvex::Failure& f, std::string_view prefix = {}) {
    // The prefix comes first, so post() reports "request failed: " followed by the exception's
    // text.
    return failure(std::string(prefix) +
                   korvex::py::text_or_empty(korvex::py::failure_exception(f)));
}

// The body as text; none when it is not UTF-8.
nb::object body_text(const std::string& body) {
    // Strict decoding (no error handler) fails on any invalid byte. The pending error is then
    // cleared and the null is stolen, giving an invalid object that callers test with is_valid().
    PyObject* text =
        PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), nullptr);
    if (!text) PyErr_Clear();
    return nb::steal(text);
}

nb::object response_of(const Reply& reply, nb::handle text) {
    nb::object cls =
        nb::borrow(korvex::py::module_class(g_names, korvex::py::interned("HttpResponse")));
    // The status becomes a Python int next to the already decoded body text.
    return cls(nb::int_(reply.status), text);
}

// The request, without the interpreter lock; an interrupt (Ctrl-C) ends it and is raised.
Result<Reply> run(const HttpClient& client, korvex::http::Request request) {
    // The options are rebuilt per request, so a change to timeout, connect_timeout or cafile takes
    // effect on the next call.
    auto options = client.options();
    // The watch is set up while the lock is still held. Its predicate becomes the request's
    // cancellation test, so the transfer can stop once an interrupt is seen.
    korvex::py::SignalWatch interrupted;
    options.cancelled = interrupted.predicate();
    Result<Reply> reply = [&] {
        // The lock is released only inside this lambda, so it is held again before rethrow() and
        // before the reply reaches Python objects.
        korvex::py::Unlocked unlocked;
        return korvex::http::perform(request, options);
    }();
    // Raises when the watch saw an interrupt; otherwise the reply, success or failure, is returned
    // unchanged.
    interrupted.rethrow();
    return reply;
}

// The seconds `value` gives, a positive finite int or float; anything else is refused naming the
// attribute `name`.
double timeout_seconds(nb::handle value, const char* name) {
    // bool passes the int check: a setting of True becomes 1.0 second.
    if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr()))
        korvex::py::raise_wrong_type(name, "a number of seconds (float)", value);
    double seconds = PyFloat_AsDouble(value.ptr());
    // An int too large for a double raises OverflowError; mapping it to HUGE_VAL makes it fail the
    // finite test below, so 10**400 gives the same ValueError as inf.
    if (seconds == -1.0 && PyErr_Occurred()) {  // an int past a float's range
        korvex::py::clear_ordinary_error();
        seconds = HUGE_VAL;
    }
    // The negated comparison also catches NaN, so 0, negatives, NaN and infinities are all refused
    // and the attribute keeps its old value.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        PyErr_Format(PyExc_ValueError, "%s must be a positive number of seconds", name);
        throw nb::python_error();
    }
    return seconds;
}

// Items of a mapping of str to str, in its order. TypeError names the offending key.
korvex::http::Fields text_fields(nb::handle mapping, const char* where) {
    // Objects that are also sequences, such as lists, tuples and str, are refused, so only
    // dict-like mappings pass.
    if (!PyMapping_Check(mapping.ptr()) || PySequence_Check(mapping.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s must be a dict, not %.200s", where,
                     Py_TYPE(mapping.ptr())->tp_name);
        throw nb::python_error();
    }
    // Items are taken in the mapping's own iteration order, which for a dict is insertion order,
    // and that order is kept in `fields`.
    nb::object items = nb::steal(PyMapping_Items(mapping.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    korvex::http::Fields fields;
    for (nb::handle item : items) {
        nb::handle key = item[0], value = item[1];
        // Keys go through utf8() with `where` as context, so a key of the wrong type is refused
        // naming the call.
        std::string name(utf8(key, where));
        if (!PyUnicode_Check(value.ptr())) {
            PyErr_Format(PyExc_TypeError, "%s: value of '%s' must be str, not %.200s", where,
                         name.c_str(), Py_TYPE(value.ptr())->tp_name);
            throw nb::python_error();
        }
        fields.emplace_back(std::move(name), std::string(utf8(value)));
    }
    return fields;
}

// The request body of post() and its content type: form fields, the body itself, or nothing.
// Form fields fail (kLibrary) when the web library cannot be loaded to encode them.
Result<std::pair<std::string, std::string>> post_body(nb::handle data) {
    // str and bytes bodies are sent as given with the form content type; the caller must have
    // encoded them.
    constexpr const char* kForm = "application/x-www-form-urlencoded";
    using Body = std::pair<std::string, std::string>;
    // None gives an empty body and an empty content type.
    if (data.is_none()) return Body{};
    if (PyUnicode_Check(data.ptr())) return Body{std::string(utf8(data)), kForm};
    if (PyBytes_Check(data.ptr()) || PyByteArray_Check(data.ptr()))
        return Body{korvex::py::bytes_of(data), kForm};
    // This is the same mapping test as text_fields(); lists and tuples fall through to the
    // TypeError below.
    if (PyMapping_Check(data.ptr()) && !PySequence_Check(data.ptr())) {
        auto form = korvex::http::form_encode(text_fields(data, "HttpClient.post() data"));
        // An encoding failure is returned as a Result failure, not raised, and post() turns it
        // into a reply.
        if (!form.ok()) return std::move(form).failure();
        return Body{std::move(form).value(), kForm};
    }
    PyErr_Format(PyExc_TypeError,
                 "HttpClient.post() data must be a dict, str, bytes or None, not %.200s",
                 Py_TYPE(data.ptr())->tp_name);
    throw nb::python_error();
}

nb::object post(HttpClient& self, nb::handle path, nb::handle data) {
    // Checks run in a fixed order: path, then data, then the address. A wrongly typed argument
    // therefore raises TypeError even on a client that has no base yet.
    std::string target(utf8(path, "HttpClient.post() path"));
    auto body = post_body(data);
    if (!body.ok()) return failure(body.failure(), "request failed: ");
    auto& [content, content_type] = body.value();
    if (!self.base) return failure("no server address");
    auto reply =
        run(self, {true, *self.base + self.path + target, std::move(content), content_type});
    // Transport failures such as a refused connection, a time-out or a certificate error become a
    // reply carrying the exception's text.
    if (!reply.ok()) return failure(reply.failure());
    const Reply& r = reply.value();
    nb::object text = body_text(r.body);
    // When the body is not UTF-8, a 2xx status gets the generic text, while any other status
    // reports its own refusal reason instead.
    if (!text.is_valid()) return failure(r.ok() ? "reply is not UTF-8 text" : r.refusal);
    // A non-2xx status still carries an HttpResponse with status and text, with ok False and the
    // refusal text as errormessage.
    return make_reply(r.ok(), response_of(r, text), r.refusal);
}

// Rows of an account service reply, or the failure it stands for.
nb::object account_reply(const std::string& body) {
    nb::object text = body_text(body);
    if (!text.is_valid()) return failure("reply is not UTF-8 text");
    nb::object parsed;
    try {
        parsed = korvex::py::json_loads(text);
    } catch (nb::python_error& e) {
        // Only a ValueError that is_ordinary() accepts (JSON decoding errors are ValueErrors)
        // becomes a failure reply; any other exception propagates.
        if (!e.matches(PyExc_ValueError) || !korvex::py::is_ordinary(e)) throw;
        return failure("reply is not JSON: " +
                       std::string(nb::str(korvex::py::compat::exception_of(e)).c_str()));
    }
    if (!PyDict_Check(parsed.ptr())) return failure("reply is not a JSON object");
    nb::dict reply = nb::borrow<nb::dict>(parsed);
    // PyDict_GetItemString gives a borrowed reference or null without raising. The identity test
    // means only JSON true counts, so 1 or "true" do not.
    nb::handle ok = PyDict_GetItemString(reply.ptr(), "ok");
    if (ok.ptr() != Py_True) {
        nb::handle error = PyDict_GetItemString(reply.ptr(), "error");
        // The service's error text is used only when "ok" is exactly false and "error" is a str; a
        // missing "ok" or {"ok": false} alone gets the generic text.
        if (ok.ptr() == Py_False && error && PyUnicode_Check(error.ptr()))
            return failure(utf8(error));
        return failure("reply has no \"ok\": true and no error text");
    }
    nb::handle rows = PyDict_GetItemString(reply.ptr(), "rows");
    // Every row is checked before returning: one non-object row fails the whole reply, while an
    // empty list gives ok True with [].
    if (!rows || !PyList_Check(rows.ptr())) return failure("reply has no list of rows");
    for (nb::handle row : nb::borrow<nb::list>(rows))
        if (!PyDict_Check(row.ptr())) return failure("reply row is not a JSON object");
    // The parsed list object itself becomes the reply's data.
    return make_reply(true, rows, "");
}

nb::object query(HttpClient& self, nb::handle code, nb::handle body) {
    // Both arguments are converted before the address check, so type errors raise even without a
    // base.
    std::string function(utf8(code, "HttpClient.query() code"));
    auto fields = text_fields(body, "HttpClient.query() body");
    if (!self.base) return failure("no server address");
    // Posts to base + path with no request path after it, carrying the JSON text built from the
    // function code and the fields in their given order.
    auto reply =
        run(self, {true, *self.base + self.path, korvex::http::account_query_json(function, fields),
                   "application/json; charset=utf-8"});
    if (!reply.ok()) return failure(reply.failure());
    // A non-2xx status returns only its refusal text and the body is not parsed, unlike post(),
    // which wraps the response.
    if (!reply.value().ok()) return failure(reply.value().refusal);
    return account_reply(reply.value().body);
}

// An address or path setting: a str, or none.
std::optional<std::string> base_of(nb::handle value, const char* what) {
    // None clears the setting; anything else must convert to a str.
    if (value.is_none()) return std::nullopt;
    return std::string(utf8(value, what));
}

nb::object connect_test(HttpClient& self) {
    if (!self.base) return failure("no server address");
    auto reply = run(self, {false, *self.base + self.path, {}, {}});
    if (!reply.ok()) return failure(reply.failure());
    const Reply& r = reply.value();
    nb::object text = body_text(r.body);
    // A body that is not UTF-8 is replaced by empty text rather than failing the reply, so the
    // status is still reported.
    return make_reply(r.ok(), response_of(r, text.is_valid() ? text : nb::str("")), r.refusal);
}

void make_records(nb::module_ m) {
    using korvex::py::Field;
    // The extra reference taken here is never released, so g_names stays valid for the life of the
    // process.
    g_names = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();  // kept for the process
    // Both record classes default to empty values: ok False, data None, errormessage "", status 0
    // and text "".
    korvex::py::make_record_class(
        m, {"HttpReply",
            "Reply of a request: ok, data (HttpResponse, or the rows of a query), errormessage.",
            {Field{"ok", "bool", nb::bool_(false)}, Field{"data", "object", nb::none()},
             Field{"errormessage", "str", nb::str("")}},
            korvex::py::RecordKind::Value});
    korvex::py::make_record_class(
        m, {"HttpResponse",
            "Status and body text of an HTTP reply.",
            {Field{"status_code", "int", nb::int_(0)}, Field{"text", "str", nb::str("")}},
            korvex::py::RecordKind::Value});
}

}  // namespace

NB_MODULE(httpclient, m) {
    korvex::py::init_module();
    m.doc() = kModuleDoc;
    // The records come before the class, so g_names is set before any method can make a reply.
    make_records(m);
    nb::class_<HttpClient>(m, "HttpClient", "Client of the web API and of the account service.")
        .def(
            "__init__",
            [](HttpClient* self, nb::handle base, nb::handle path) {
                // Both arguments are converted before construction, so a TypeError leaves the
                // storage unconstructed.
                auto address = base_of(base, "HttpClient() base");
                std::string prefix(utf8(path, "HttpClient() path"));
                // nanobind hands __init__ raw storage, and the object is built in place only after
                // every check has passed.
                new (self) HttpClient();
                self->base = std::move(address);
                self->path = std::move(prefix);
            },
            "base"_a.none(), "path"_a.none(),
            "Makes the client of the service at the address `base` (None: none yet, and every "
            "request fails) below the path `path`; change_url() moves it to another address.")
        .def("post", &post, "path"_a.none(), "data"_a.none(),
             "POST below the base; data: form fields (dict), the body (str, bytes) or none.")
        .def("query", &query, "code"_a.none(), "body"_a.none(),
             "Account service request: function code and its TAG fields; data is the rows.")
        .def("connect_test", &connect_test, "Whether the service at the current address answers.")
        .def(
            "change_url",
            [](HttpClient& self, nb::handle url) {
                // Only the base changes; path, timeouts and cafile are kept, and None leaves the
                // client without an address.
                self.base = base_of(url, "HttpClient.change_url() url");
            },
            "url"_a.none(), "Sends later requests to the base address url (same path).")
        .def_prop_ro(
            "url",
            [](const HttpClient& self) -> nb::object {
                if (!self.base) return nb::none();
                return korvex::py::to_str(*self.base);
            },
            "The base address in use.")
        .def_prop_rw(
            "timeout", [](const HttpClient& self) { return self.timeout; },
            [](HttpClient& self, nb::handle s) { self.timeout = timeout_seconds(s, "timeout"); },
            nb::arg("timeout").none(), "Seconds a whole request may take (30).")
        .def_prop_rw(
            "connect_timeout", [](const HttpClient& self) { return self.connect_timeout; },
            [](HttpClient& self, nb::handle s) {
                self.connect_timeout = timeout_seconds(s, "connect_timeout");
            },
            nb::arg("connect_timeout").none(), "Seconds the connection may take (5).")
        .def_prop_rw(
            "cafile",
            [](const HttpClient& self) -> nb::object {
                if (!self.cafile) return nb::none();
                return korvex::py::to_str(*self.cafile);
            },
            [](HttpClient& self, nb::handle path) {
                self.cafile = base_of(path, "HttpClient.cafile");
            },
            nb::arg("cafile").none(),
            "PEM file of trusted certificates for https; none: the system store.");
    // These texts give introspection tools the signatures of the methods, which are bound with raw
    // handles.
    korvex::py::sign_methods(m.attr("HttpClient"),
                             {{"__init__", "(self, base: str, path: str)"},
                              {"post", "(self, path: str, data: Any) -> HttpReply"},
                              {"query", "(self, code: str, body: Any) -> HttpReply"},
                              {"connect_test", "(self) -> HttpReply"},
                              {"change_url", "(self, url: str) -> None"}});
}
