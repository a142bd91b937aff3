// A Linkwell's construction and settings: each attribute keeps the value it was given and hands
// the core session what it reads of it (linkwell_session.h).
#include <nanobind/stl/string.h>

#include <optional>
#include <string>

#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/imported.h"
#include "py/support/linkwell/linkwell_session.h"

namespace korvex::py {

namespace {

// The session, or the failure to make one raised.
std::shared_ptr<net::Session> new_session(net::SessionEvents& events) {
    // Makes the core session with default settings before any setter runs, because every setter
    // the constructor calls then configures it. A failed create raises here, so the constructor
    // fails and no Linkwell is linked into the list.
    auto made = net::Session::create(events, net::SessionSettings{});
    if (!made.ok()) raise_failure(made.failure());
    return std::move(made).value();
}

// PyFloat_AsDouble returns -1.0 both for a real -1.0 and on failure, so only a set error marks a
// failure. That error is then replaced by a TypeError naming the setting and the value's type.
double seconds_of(nb::handle value, const char* name) {
    const double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        clear_ordinary_error();
        PyErr_Format(PyExc_TypeError, "%s must be a number of seconds, not %s", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return v;
}

// Every Linkwell made, newest first (Linkwell::prev_, next_); a fork copies the list, made under
// the interpreter lock that the forking thread holds.
constinit Linkwell* sessions = nullptr;

}  // namespace

// The arguments come in this order: host, port, handshakebuffer, accepthead, alive_interval,
// reconnect_interval, then the five callbacks. While set_host runs, port_ is not yet valid, so
// update_address returns early; set_port then builds the address from both.
Linkwell::Linkwell(std::vector<nb::object>& a) : session_(new_session(*this)) {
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
    stop_event_ = korvex::py::imported("threading").attr("Event")();
    // Pushes this Linkwell onto the head of the list: it points to the old head, and the old head
    // points back to it.
    next_ = sessions;
    if (next_) next_->prev_ = this;
    sessions = this;
}

// A Linkwell without prev_ is the head, so the head moves on to its successor.
Linkwell::~Linkwell() {
    if (prev_)
        prev_->next_ = next_;
    else
        sessions = next_;
    if (next_) next_->prev_ = prev_;
}

// Collecting first, then releasing, means the list is fully walked before any clear() can destroy
// a Linkwell and unlink it from under the walk.
void Linkwell::release_inherited() {
    // Held while they let go: what a release frees may free other sessions meanwhile.
    std::vector<nb::object> inherited;
    for (Linkwell* s = sessions; s; s = s->next_)
        if (s->session_->process().inherited()) inherited.push_back(nb::find(s));
    for (nb::handle session : inherited) {
        Linkwell& s = nb::cast<Linkwell&>(session);
        // With no deliver function, hand_over no longer batches frames for the sink.
        s.sink_ = {};
        s.clear();
    }
}

// Host and port each rebuild the whole address, so a change to either one reaches the session at
// once.
void Linkwell::set_host(nb::object value) {
    own();
    host_ = std::move(value);
    update_address();
}

void Linkwell::set_port(nb::object value) {
    own();
    port_ = std::move(value);
    update_address();
}

void Linkwell::set_alive_interval(nb::object value) {
    own();
    // Converted before anything is stored, so a non-number raises and leaves both the attribute
    // and the session setting as they were.
    const double v = seconds_of(value, "alive_interval");
    alive_interval_ = std::move(value);
    session_->configure([v](net::SessionSettings& s) { s.alive_interval = v; });
}

void Linkwell::set_reconnect_interval(nb::object value) {
    own();
    const double v = seconds_of(value, "reconnect_interval");
    reconnect_interval_ = std::move(value);
    session_->configure([v](net::SessionSettings& s) { s.reconnect_interval = v; });
}

void Linkwell::set_handshakebuffer(nb::object value) {
    own();
    std::optional<std::string> frame;
    // None clears both the heartbeat frame and the channel end; any other value must read as
    // bytes.
    if (!value.is_none()) frame = bytes_of(value, "handshakebuffer");
    handshakebuffer_ = std::move(value);
    session_->configure([&](net::SessionSettings& s) {
        // The channel end is derived from the frame before the next line moves the frame into the
        // heartbeat, so this order must be kept.
        s.end = frame ? net::channel_end(*frame) : std::nullopt;
        s.heartbeat = std::move(frame);
    });
}

void Linkwell::set_accepthead(nb::object value) {
    own();
    net::HeadSet heads;
    // A bytes value accepts each of its bytes: b"AB" sets heads 65 and 66. In a list such as
    // [b"A", b"BC", "C"], only the one-byte bytes items count, so only 65 is set.
    if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) {
        for (unsigned char c : bytes_of(value)) heads.set(c);
    } else {
        for (nb::handle item : value) {
            if ((PyBytes_Check(item.ptr()) || PyByteArray_Check(item.ptr())) &&
                PyObject_Length(item.ptr()) == 1)
                heads.set(static_cast<unsigned char>(bytes_of(item)[0]));
        }
    }
    accepthead_ = std::move(value);
    session_->configure([&](net::SessionSettings& s) { s.accept = heads; });
}

// Unlike the other settings, drain_cap keeps no Python object: the getter reads it back from the
// session's settings.
double Linkwell::drain_cap() const {
    own();
    return session_->settings().drain_cap;
}

void Linkwell::set_drain_cap(nb::handle value) {
    own();
    const double v = seconds_of(value, "_drain_cap");
    session_->configure([v](net::SessionSettings& s) { s.drain_cap = v; });
}

void Linkwell::update_address() {
    // Returns until both host and port have been assigned, which only happens partway through the
    // constructor.
    if (!host_.is_valid() || !port_.is_valid()) return;
    std::string host;
    int port = 0;
    Result<void> address;
    try {
        if (PyUnicode_Check(host_.ptr())) {
            host = utf8(host_);
        } else if (PyBytes_Check(host_.ptr()) || PyByteArray_Check(host_.ptr())) {
            host = bytes_of(host_);
        } else {
            PyErr_Format(PyExc_TypeError, "str, bytes or bytearray expected, not %s",
                         Py_TYPE(host_.ptr())->tp_name);
            throw nb::python_error();
        }
        if (host.find('\0') != std::string::npos) {
            PyErr_SetString(PyExc_ValueError, "embedded null character");
            throw nb::python_error();
        }
        // An empty host means every interface.
        if (host.empty()) host = "0.0.0.0";
        const long v = PyLong_AsLong(port_.ptr());
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        // Rejects out-of-range ports: 70000 raises OverflowError here, while -1 passes the
        // conversion check and fails this one.
        if (v < 0 || v > 65535) {
            PyErr_SetString(PyExc_OverflowError, "connect(): port must be 0-65535.");
            throw nb::python_error();
        }
        port = static_cast<int>(v);
    } catch (...) {
        // A bad host or port is not raised here. It is kept as the address's failure, and the
        // session gets host and port as far as they were read.
        address = owner_failure(guarded_failure());
    }
    session_->configure([&](net::SessionSettings& s) {
        s.host = std::move(host);
        s.port = port;
        s.address = std::move(address);
    });
}

}  // namespace korvex::py
