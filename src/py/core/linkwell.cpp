// korvex.core.linkwell: `Linkwell`, one TCP session to one server, over the core session
// (core/net/session.h). This file holds the Python surface: attributes, callbacks with their
// texts, the errors the application sees, the session's threads as interpreter threads, and
// `socket`, whose `sendall` is the session's whole-frame send and whose `shutdown` ends the
// connection so that the session reconnects.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/frame_sink.h"
#include "core/net/session.h"
#include "py/support/client/callback.h"
#include "py/support/client/client_state.h"
#include "py/support/fast/native_entry.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/interrupt.h"
#include "py/support/interp/interrupt_deferred.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/pycompat.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/signature.h"
#include "py/support/interp/thread.h"
#include "py/support/session/socket_entry.h"

namespace nb = nanobind;
namespace net = korvex::net;
using korvex::Failure;
using korvex::FailureKind;
using korvex::Result;
using korvex::py::checked;
using korvex::py::Param;
using korvex::py::raise_failure;

namespace {

// The session, or the failure to make one raised.
std::shared_ptr<net::Session> new_session(net::SessionEvents& events) {
    auto made = net::Session::create(events, net::SessionSettings{});
    if (!made.ok()) raise_failure(made.failure());
    return std::move(made).value();
}

double seconds_of(nb::handle value, const char* name) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        korvex::py::clear_ordinary_error();
        PyErr_Format(PyExc_TypeError, "%s must be a number of seconds, not %s", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return v;
}

// `socket` of a session: sendall writes one whole frame through the session (see send_all).
struct LinkSocket {
    std::shared_ptr<net::Session> session;
    std::weak_ptr<net::Socket> socket;

    void sendall(nb::handle data) {
        std::string copy;
        std::string_view frame;
        if (PyBytes_Check(data.ptr())) {
            frame = korvex::py::bytes_view(data);
        } else {
            copy = korvex::py::bytes_of(data, "data");
            frame = copy;
        }
        send(frame);
    }

    // The interpreter lock is kept while the socket takes the frame at once, and released
    // before any wait: a caller that holds a lock of its own (a trading client's write lock)
    // then keeps both, instead of handing the interpreter to a thread that can only queue for
    // that lock and must then give the interpreter back. Ctrl-C ends a wait on the main thread
    // (raised; a frame of which part went out costs the connection, which the session makes
    // again).
    void send(std::string_view frame) {
        auto sock = socket.lock();
        if (!sock) raise_failure(Failure::system(EBADF));
        // Made before the first wait, with the lock held, and gone with it held again.
        std::optional<korvex::py::SignalWatch> interrupted;
        std::optional<korvex::py::Unlocked> unlocked;
        const auto before_wait = [&] {
            interrupted.emplace();
            unlocked.emplace();
        };
        const auto cancelled = [&] { return interrupted && (*interrupted)(); };
        const Result<void> sent = session->send_all(*sock, frame, before_wait, cancelled);
        unlocked.reset();
        if (sent.ok()) return;
        if (interrupted) interrupted->rethrow();
        raise_failure(sent.failure());
    }

    // sendall for the trading clients' writes, as the native entry of the class.
    static int native_send(PyObject* self, const char* data, std::size_t size) noexcept {
        try {
            if (!nb::inst_ready(self)) raise_failure(Failure::system(EBADF));
            nb::inst_ptr<LinkSocket>(self)->send(std::string_view(data, size));
            return 0;
        } catch (...) {
            korvex::py::set_error_from_exception();
        }
        return -1;
    }
    static inline const korvex::py::NativeSendall native_entry{&native_send};

    // Ends the connection as a failed send does: the session reports it and reconnects.
    void shutdown() {
        if (auto sock = socket.lock()) sock->retire();
    }
};

class Linkwell final : public net::SessionEvents {
  public:
    explicit Linkwell(std::vector<nb::object>& a) : session_(new_session(*this)) {
        set_host(a[0]);
        set_port(a[1]);
        set_handshakebuffer(a[2]);
        set_accepthead(a[3]);
        set_alive_interval(a[4]);
        set_reconnect_interval(a[5]);
        on_connected = a[6];
        on_disonnected = a[7];
        on_alive = a[8];
        on_message = a[9];
        on_error = a[10];
        thread_ = nb::none();
        receive_thread_ = nb::none();
        socket_ = nb::none();
        stop_event_ = nb::module_::import_("threading").attr("Event")();
    }

    // Callbacks, as the application set them.
    nb::object on_connected, on_disonnected, on_alive, on_message, on_error;

    // --- attributes
    nb::object host() const { return host_; }
    void set_host(nb::object value) {
        host_ = std::move(value);
        update_address();
    }
    nb::object port() const { return port_; }
    void set_port(nb::object value) {
        port_ = std::move(value);
        update_address();
    }
    nb::object alive_interval() const { return alive_interval_; }
    void set_alive_interval(nb::object value) {
        const double v = seconds_of(value, "alive_interval");
        alive_interval_ = std::move(value);
        session_->configure([v](net::SessionSettings& s) { s.alive_interval = v; });
    }
    nb::object reconnect_interval() const { return reconnect_interval_; }
    void set_reconnect_interval(nb::object value) {
        const double v = seconds_of(value, "reconnect_interval");
        reconnect_interval_ = std::move(value);
        session_->configure([v](net::SessionSettings& s) { s.reconnect_interval = v; });
    }
    nb::object handshakebuffer() const { return handshakebuffer_; }
    // The heartbeat frame also names the channel, and with it the end byte of received frames.
    void set_handshakebuffer(nb::object value) {
        std::optional<std::string> frame;
        if (!value.is_none()) frame = korvex::py::bytes_of(value, "handshakebuffer");
        handshakebuffer_ = std::move(value);
        session_->configure([&](net::SessionSettings& s) {
            s.end = frame ? net::channel_end(*frame) : std::nullopt;
            s.heartbeat = std::move(frame);
        });
    }
    nb::object accepthead() const { return accepthead_; }
    // The heads are read when assigned: a one-byte bytes value accepts that byte (a bytes
    // value as a whole accepts each of its bytes, as `in` would); other items never match.
    void set_accepthead(nb::object value) {
        net::HeadSet heads;
        if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) {
            for (unsigned char c : korvex::py::bytes_of(value)) heads.set(c);
        } else {
            for (nb::handle item : value) {
                if ((PyBytes_Check(item.ptr()) || PyByteArray_Check(item.ptr())) &&
                    PyObject_Length(item.ptr()) == 1)
                    heads.set(static_cast<unsigned char>(korvex::py::bytes_of(item)[0]));
            }
        }
        accepthead_ = std::move(value);
        session_->configure([&](net::SessionSettings& s) { s.accept = heads; });
    }
    bool is_alive() const { return session_->alive(); }
    bool is_connected() const { return session_->connected(); }
    bool is_enabled() const { return session_->enabled(); }
    nb::object thread() const { return thread_; }
    nb::object receive_thread() const { return receive_thread_; }
    nb::object stop_event() const { return stop_event_; }

    nb::object socket() {
        auto sock = session_->socket();
        if (sock && sock->id() != socket_id_) {
            socket_ = nb::cast(LinkSocket{session_, sock});
            socket_id_ = sock->id();
        }
        return socket_;
    }

    // --- operations
    void connect() {
        const Result<void> started = session_->connect();
        if (!started.ok()) raise_failure(started.failure());
    }
    // For an owner about to close, that waits for its writes first: the writes that wait for
    // the socket end at once, now and later (OSError, ECANCELED).
    void end_sends() { session_->end_sends(); }
    // The waits of these three end at an interrupt (Ctrl-C), which is raised; the session is
    // then left as the interrupt found it (after close(): closed, its threads ending).
    void connect_here() {
        korvex::py::SignalWatch interrupted;
        {
            korvex::py::Unlocked unlocked;
            session_->attempt_here(interrupted.predicate());
        }
        interrupted.rethrow();
    }
    void fail_here(nb::object error) {
        Failure failure = korvex::py::owner_failure(error);
        korvex::py::SignalWatch interrupted;
        {
            korvex::py::Unlocked unlocked;
            session_->fail_here(failure, interrupted.predicate());
        }
        interrupted.rethrow();
    }
    void close() {
        close_begin();
        close_end();
    }
    // close() in two steps, so that an owner closing several sessions waits for them together:
    // the first ends the session at once (a live connection's sending side shut, its drain
    // begun; without `drain`, the connection ended at once), the second waits for its threads.
    void close_begin(bool drain = true) {
        socket();  // `socket` goes on naming the session's last socket, closed
        nb::object set = stop_event_.attr("set");
        korvex::py::call_interrupt_deferred(set);
        korvex::py::Unlocked unlocked;
        session_->shut(drain);
    }
    void close_end() {
        // A session thread never waits for another.
        if (session_->on_own_thread()) {
            korvex::py::Unlocked unlocked;
            session_->close();
            return;
        }
        korvex::py::wait_released(
            [this](std::chrono::milliseconds slice) { return session_->wait_ended(slice); });
        // The native bodies have ended; also wait out the interpreter's end of those threads.
        for (nb::object t : {thread_, receive_thread_})
            if (!t.is_none()) korvex::py::join_thread(t);
    }
    // The longest drain of a close, in seconds (five); tests shorten it.
    double drain_cap() const { return session_->settings().drain_cap; }
    void set_drain_cap(nb::handle value) {
        const double v = seconds_of(value, "_drain_cap");
        session_->configure([v](net::SessionSettings& s) { s.drain_cap = v; });
    }
    // How the last close's drain ended when a limit ended it, as a text; none otherwise.
    nb::object drain_end() const {
        const std::optional<net::DrainEnd> ended = session_->drain_end();
        if (!ended) return nb::none();
        const std::string text =
            std::string(ended->capped ? "the server still sent at the drain's cap"
                                      : "the server sent nothing for a second") +
            ", with " + std::to_string(ended->unacknowledged) + " written bytes not acknowledged";
        return nb::str(text.data(), text.size());
    }
    // One guarded call: an error of the callback goes to on_error; one of on_error is raised.
    void callback(nb::handle fn, nb::args args) {
        const Result<void> called = guarded(fn, args);
        if (!called.ok()) raise_failure(called.failure());
    }

    void set_frame_sink(nb::object capsule) {
        if (capsule.is_none()) {
            sink_ = {};
            sink_capsule_ = nb::none();
            return;
        }
        auto* sink = static_cast<KorvexFrameSink*>(
            PyCapsule_GetPointer(capsule.ptr(), net::kFrameSinkCapsule));
        if (!sink) throw nb::python_error();
        sink_ = *sink;
        sink_capsule_ = std::move(capsule);
    }

    // --- garbage collection: callbacks are often bound methods of the session's owner
    int traverse(visitproc visit, void* arg) {
        for (nb::object* o : members()) Py_VISIT(o->ptr());
        return 0;
    }
    void clear() {
        for (nb::object* o : members()) *o = nb::none();
    }

    // --- the core's events, on the session's threads
    Result<void> connected(net::Link link) override {
        korvex::py::Locked locked;
        if (!session_->live(link)) return {};
        return guarded(on_connected, texts().connected);
    }

    Result<void> frames(net::Link link, std::span<const net::FrameRef> batch) override {
        korvex::py::Locked locked;
        std::vector<KorvexFrameView> run;
        for (const net::FrameRef& frame : batch) {
            if (!session_->live(link)) return {};
            if (frame.heartbeat) {
                Result<void> handed = hand_to_sink(run);
                if (!handed.ok()) return handed;
                Result<void> called = guarded(on_alive, texts().alive);
                if (!called.ok()) return called;
            } else if (sink_.deliver) {
                run.push_back({frame.data, frame.size});
            } else if (korvex::py::counts_as_set(on_message, route().set_when)) {
                nb::bytes bytes(frame.data, frame.size);
                Result<void> called = guarded(on_message, bytes);
                if (!called.ok()) return called;
            }
        }
        if (!session_->live(link)) return {};
        return hand_to_sink(run);
    }

    void failed(net::Link link, const Failure& failure) override {
        korvex::py::Locked locked;
        if (!session_->live(link)) return;
        pass_escaped(guarded(on_error, korvex::py::failure_exception(failure)));
        session_->mark_disconnected();
        if (!session_->live(link)) return;
        pass_escaped(guarded(on_disonnected, texts().disconnected));
    }

    Result<void> start_thread(net::ThreadKind kind, std::function<void()> body) override {
        korvex::py::Locked locked;
        const bool receive = kind == net::ThreadKind::kReceive;
        try {
            // The thread keeps this object (and so the session) alive while it runs. It is this
            // object's before it starts: a close waits for it also when its start raised.
            nb::object& thread = receive ? receive_thread_ : thread_;
            korvex::py::replace_interrupt_deferred(
                thread, korvex::py::new_thread(receive ? "linkwell-receive" : "linkwell-connect",
                                               nb::find(this), std::move(body)));
            nb::object start = thread.attr("start");
            korvex::py::call_interrupt_deferred(start);
            return {};
        } catch (...) {
            return korvex::py::handled_failure();
        }
    }

  private:
    // The texts passed to the callbacks; "disonnected" is a published spelling: keep.
    struct Texts {
        nb::object connected = nb::str("recv connected");
        nb::object disconnected = nb::str("disonnected");
        nb::object alive = nb::str("recv alive");
    };
    static const Texts& texts() {
        static constinit korvex::py::MadeOnce<const Texts> t{
            [] { return std::make_unique<const Texts>(); }};
        return *t;
    }

    std::vector<nb::object*> members() {
        return {&host_,
                &port_,
                &alive_interval_,
                &reconnect_interval_,
                &handshakebuffer_,
                &accepthead_,
                &thread_,
                &receive_thread_,
                &stop_event_,
                &socket_,
                &sink_capsule_,
                &on_connected,
                &on_disonnected,
                &on_alive,
                &on_message,
                &on_error};
    }

    // The route of the session's callbacks: set unless none or false, an exception to on_error
    // (when set the same way).
    korvex::py::CallbackRoute route() const {
        return {.set_when = korvex::py::SetWhen::kNotFalse,
                .error_to = korvex::py::ErrorTo::kOnError,
                .on_error = on_error};
    }

    // Calls fn(args...) on the session's route; an error raised by on_error there is returned,
    // as the session's failure.
    template <class... Args>
    Result<void> guarded(nb::handle fn, Args&&... args) {
        try {
            korvex::py::route_callback(route(), fn, std::forward<Args>(args)...);
        } catch (...) {
            return korvex::py::handled_failure();
        }
        return {};
    }

    // While a failure is being reported there is nowhere left to send an error of on_error.
    static void pass_escaped(const Result<void>& escaped) {
        if (!escaped.ok())
            korvex::py::pass_unraisable(korvex::py::failure_exception(escaped.failure()),
                                        "Linkwell on_error");
    }

    // Hands a run of accepted frames to the native sink in one call; its failure goes to
    // on_error, and one raised by on_error is returned.
    Result<void> hand_to_sink(std::vector<KorvexFrameView>& run) {
        if (run.empty()) return {};
        const int rc = sink_.deliver(sink_.context, run.data(), run.size());
        run.clear();
        if (rc == 0) return {};
        nb::object error;
        if (PyErr_Occurred()) {
            nb::python_error e;
            error = korvex::py::compat::exception_of(e);
        } else {
            error = checked(PyObject_CallFunction(PyExc_SystemError, "s",
                                                  "frame sink failed without an error"));
        }
        try {
            korvex::py::route_error(route(), error);
        } catch (...) {
            return korvex::py::handled_failure();
        }
        return {};
    }

    // host and port form the address of the next attempt; one that cannot be formed fails
    // that attempt with the error the interpreter's own socket would raise.
    void update_address() {
        if (!host_.is_valid() || !port_.is_valid()) return;
        std::string host;
        int port = 0;
        Result<void> address;
        try {
            if (PyUnicode_Check(host_.ptr())) {
                host = korvex::py::utf8(host_);
            } else if (PyBytes_Check(host_.ptr()) || PyByteArray_Check(host_.ptr())) {
                host = korvex::py::bytes_of(host_);
            } else {
                PyErr_Format(PyExc_TypeError, "str, bytes or bytearray expected, not %s",
                             Py_TYPE(host_.ptr())->tp_name);
                throw nb::python_error();
            }
            if (host.find('\0') != std::string::npos) {
                PyErr_SetString(PyExc_ValueError, "embedded null character");
                throw nb::python_error();
            }
            if (host.empty()) host = "0.0.0.0";
            const long v = PyLong_AsLong(port_.ptr());
            if (v == -1 && PyErr_Occurred()) throw nb::python_error();
            if (v < 0 || v > 65535) {
                PyErr_SetString(PyExc_OverflowError, "connect(): port must be 0-65535.");
                throw nb::python_error();
            }
            port = static_cast<int>(v);
        } catch (...) {
            address = korvex::py::owner_failure(korvex::py::guarded_failure());
        }
        session_->configure([&](net::SessionSettings& s) {
            s.host = std::move(host);
            s.port = port;
            s.address = std::move(address);
        });
    }

    std::shared_ptr<net::Session> session_;
    nb::object host_, port_, alive_interval_, reconnect_interval_, handshakebuffer_, accepthead_;
    nb::object thread_, receive_thread_, stop_event_, socket_;
    std::uint64_t socket_id_ = 0;
    KorvexFrameSink sink_{};
    nb::object sink_capsule_ = nb::none();
};

int linkwell_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<Linkwell>(self)->traverse(visit, arg);
}

int linkwell_clear(PyObject* self) {
    if (nb::inst_ready(self)) nb::inst_ptr<Linkwell>(self)->clear();
    return 0;
}

PyType_Slot linkwell_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(linkwell_traverse)},
                                {Py_tp_clear, reinterpret_cast<void*>(linkwell_clear)},
                                {0, nullptr}};

// Made at load, for the signature; read by every construction.
const std::vector<Param>& constructor_params() {
    static constinit korvex::py::MadeOnce<const std::vector<Param>> params{[] {
        nb::object none = nb::none();
        const char* const event = "Optional[Callable[[str], Any]]";  // called with a notice text
        return std::make_unique<const std::vector<Param>>(std::vector<Param>{
            {"host", "Optional[str]"},
            {"port", "Optional[int]"},
            {"handshakebuffer", "Optional[bytes]", none},
            {"accepthead", "AbstractSet[bytes]", checked(PyFrozenSet_New(nullptr))},
            {"alive_interval", "float", nb::int_(30)},
            {"reconnect_interval", "float", nb::int_(5)},
            {"on_connected", event, none},
            {korvex::py::client_name::on_disonnected, event, none},
            {"on_alive", event, none},
            {"on_message", "Optional[Callable[[bytes], Any]]", none},
            {"on_error", "Optional[Callable[[BaseException], Any]]", none}});
    }};
    return *params;
}

// Methods whose documentation is exactly their text (no generated signature line).
template <auto Body>
PyObject* method(PyObject* self, PyObject* args) {
    try {
        Body(*nb::inst_ptr<Linkwell>(self), args);
        Py_RETURN_NONE;
    } catch (...) {
        korvex::py::set_error_from_exception();
    }
    return nullptr;
}

void connect_here(Linkwell& self, PyObject*) {
    self.connect_here();
}
void close_session(Linkwell& self, PyObject*) {
    self.close();
}
void fail_here(Linkwell& self, PyObject* error) {
    self.fail_here(nb::borrow(error));
}
void callback(Linkwell& self, PyObject* args) {
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 0) {
        PyErr_SetString(PyExc_TypeError,
                        "Linkwell._callback() missing 1 required positional argument: 'callback'");
        throw nb::python_error();
    }
    nb::args rest = nb::steal<nb::args>(PyTuple_GetSlice(args, 1, n));
    self.callback(PyTuple_GET_ITEM(args, 0), rest);
}

PyMethodDef documented_methods[] = {
    {"_connect", method<connect_here>, METH_NOARGS, "建立連線 "},
    {"close", method<close_session>, METH_NOARGS, "關閉連線 "},
    // "_excetion_for_error": a published spelling, keep.
    {"_excetion_for_error", method<fail_here>, METH_O, "錯誤重連處理 "},
    {"_callback", method<callback>, METH_VARARGS,
     "引發註冊事件\nArg:\ncallback 引發function\n*args 參數"},
};

}  // namespace

NB_MODULE(linkwell, m) {
    korvex::py::translate_native_exceptions();
    korvex::py::import_all(m, "korvex.core.wirepact");
    m.attr("time") = nb::module_::import_("time");
    for (const char* name : {"socket", "select", "threading"})
        korvex::py::lazy_name(m, name, name, nullptr);
    for (const char* name : {"Any", "Callable", "Optional"})
        korvex::py::lazy_name(m, name, "typing", name);

    auto link_socket =
        nb::class_<LinkSocket>(m, "_LinkSocket", "The socket of a Linkwell's latest attempt.")
            .def("sendall", &LinkSocket::sendall, nb::arg("data"),
                 "Writes the whole frame, or raises and shuts the connection down.")
            .def("shutdown", &LinkSocket::shutdown,
                 "Shuts the connection down; the session reconnects after its pause.");
    korvex::py::offer_native_entry(link_socket, korvex::py::kNativeSendall, "sendall",
                                   LinkSocket::native_entry);

    const auto any_value = nb::for_setter(nb::arg("value").none());
    auto cls =
        nb::class_<Linkwell>(m, "Linkwell", nb::type_slots(linkwell_slots))
            .def("__init__",
                 [](Linkwell* self, nb::args args, nb::kwargs kwargs) {
                     // Bound as a method: the instance counts in the interpreter's texts.
                     const Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
                     nb::object all = checked(PyTuple_New(n + 1));
                     PyTuple_SET_ITEM(all.ptr(), 0, nb::none().release().ptr());
                     for (Py_ssize_t i = 0; i < n; ++i)
                         PyTuple_SET_ITEM(
                             all.ptr(), i + 1,
                             nb::borrow(PyTuple_GET_ITEM(args.ptr(), i)).release().ptr());
                     auto bound = korvex::py::bind_arguments(
                         "Linkwell.__init__", constructor_params(), all.ptr(), kwargs.ptr(), 1);
                     new (self) Linkwell(bound);
                 })
            .def_rw("on_connected", &Linkwell::on_connected, any_value)
            .def_rw(korvex::py::client_name::on_disonnected, &Linkwell::on_disonnected, any_value)
            .def_rw("on_alive", &Linkwell::on_alive, any_value)
            .def_rw("on_message", &Linkwell::on_message, any_value)
            .def_rw("on_error", &Linkwell::on_error, any_value)
            .def_prop_rw("host", &Linkwell::host, &Linkwell::set_host, any_value)
            .def_prop_rw("port", &Linkwell::port, &Linkwell::set_port, any_value)
            .def_prop_rw("alive_interval", &Linkwell::alive_interval, &Linkwell::set_alive_interval,
                         any_value)
            .def_prop_rw("reconnect_interval", &Linkwell::reconnect_interval,
                         &Linkwell::set_reconnect_interval, any_value)
            .def_prop_rw("handshakebuffer", &Linkwell::handshakebuffer,
                         &Linkwell::set_handshakebuffer, any_value)
            .def_prop_rw("accepthead", &Linkwell::accepthead, &Linkwell::set_accepthead, any_value)
            .def_prop_ro("socket", &Linkwell::socket)
            .def_prop_ro("alive", &Linkwell::is_alive)
            .def_prop_ro("connected", &Linkwell::is_connected)
            .def_prop_ro("enabled", &Linkwell::is_enabled)
            .def_prop_ro("thread", &Linkwell::thread)
            .def_prop_ro("receive_thread", &Linkwell::receive_thread)
            .def_prop_ro("stop_event", &Linkwell::stop_event)
            .def("connect", &Linkwell::connect, "Connects on a new thread and returns at once.")
            .def("_set_frame_sink", &Linkwell::set_frame_sink, nb::arg("capsule").none(),
                 "Sends accepted frames to a native sink (a capsule) instead of on_message.")
            .def("_close_begin", &Linkwell::close_begin, nb::arg("drain") = true,
                 "The first step of close(): ends the session at once, its drain begun (without "
                 "drain, the connection ended at once).")
            .def("_close_end", &Linkwell::close_end,
                 "The second step of close(): waits for the session's threads.")
            .def_prop_ro("_drain_end", &Linkwell::drain_end,
                         "How the last close's drain ended, when a limit ended it.")
            .def_prop_rw("_drain_cap", &Linkwell::drain_cap, &Linkwell::set_drain_cap, any_value,
                         "The longest drain of a close, in seconds.")
            .def("_end_sends", &Linkwell::end_sends,
                 "Ends every write that waits for the socket, now and later: the owner closes "
                 "next.");
    for (PyMethodDef& def : documented_methods)
        nb::setattr(cls, def.ml_name,
                    checked(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def)));
    korvex::py::sign_methods(cls,
                             {{"__init__", korvex::py::signature_text(constructor_params(), true)},
                              {"connect", "(self) -> None"},
                              {"close", "(self) -> None"}});
}
