// korvex.core.linkwell: `Linkwell`, one TCP session to one server, over the core session
// (core/net/session.h), and `_LinkSocket`, the socket of its latest attempt. This file binds them;
// what they do lives in support/linkwell (linkwell_session.h, linkwell_socket.h).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <vector>

#include "py/support/client/client_state.h"
#include "py/support/fast/native_entry.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/signature.h"
#include "py/support/linkwell/linkwell_keys_capsule.h"
#include "py/support/linkwell/linkwell_session.h"
#include "py/support/linkwell/linkwell_socket.h"
#include "py/support/session/socket_entry.h"

namespace nb = nanobind;
using korvex::py::checked;
using korvex::py::Linkwell;
using korvex::py::LinkwellSocket;
using korvex::py::Param;

namespace {

// The heap type is visited first, as garbage collection of heap-type instances requires. Until the
// instance is constructed, only the type is visited.
int linkwell_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<Linkwell>(self)->traverse(visit, arg);
}

int linkwell_clear(PyObject* self) {
    // Clearing is skipped for an instance that was never constructed.
    if (nb::inst_ready(self)) nb::inst_ptr<Linkwell>(self)->clear();
    return 0;
}

// These slots give the class garbage-collector traversal and clearing that reach the session's
// Python references.
PyType_Slot linkwell_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(linkwell_traverse)},
                                {Py_tp_clear, reinterpret_cast<void*>(linkwell_clear)},
                                {0, nullptr}};

// Made at load, for the signature; read by every construction.
const std::vector<Param>& constructor_params() {
    // Built once and shared by every construction and by the signature text. The default
    // accepthead is a single empty frozenset, and because it is immutable no instance can change
    // it for the others.
    static constinit korvex::py::MadeOnce<const std::vector<Param>> params{[] {
        nb::object none = nb::none();
        const char* const event = "Optional[Callable[[str], Any]]";  // called with a notice text
        // The order here is the positional order. host and port have no default, so both must be
        // given.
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
    // C++ exceptions become the pending Python error and a null return; success returns None.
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
    // The tuple holds the callback first and then its arguments: _callback(f, 1, 2) calls f's
    // registration with rest = (1, 2).
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == 0) {
        PyErr_SetString(PyExc_TypeError,
                        "Linkwell._callback() missing 1 required positional argument: 'callback'");
        throw nb::python_error();
    }
    // PyTuple_GetSlice returns a new reference, which steal() takes over.
    nb::args rest = nb::steal<nb::args>(PyTuple_GetSlice(args, 1, n));
    self.callback(PyTuple_GET_ITEM(args, 0), rest);
}

// Methods made from these entries keep ml_doc exactly as written. METH_NOARGS passes a null second
// argument, METH_O passes the single error object, and METH_VARARGS passes the whole tuple.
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
    korvex::py::init_module();
    // Every name of the protocol module is re-exported here.
    korvex::py::import_all(m, "korvex.core.wirepact");
    // time is imported at load, while the names below are resolved only on first use; a null
    // attribute name stands for the module itself.
    m.attr("time") = korvex::py::imported("time");
    for (const char* name : {"socket", "select", "threading"})
        korvex::py::lazy_name(m, name, name, nullptr);
    for (const char* name : {"Any", "Callable", "Optional"})
        korvex::py::lazy_name(m, name, "typing", name);

    auto socket_class =
        nb::class_<LinkwellSocket>(m, "_LinkSocket", "The socket of a Linkwell's latest attempt.")
            .def("sendall", &LinkwellSocket::sendall, nb::arg("data"),
                 "Writes the whole frame, or raises and shuts the connection down.")
            .def("shutdown", &LinkwellSocket::shutdown,
                 "Shuts the connection down; the session reconnects after its pause.");
    // Registers the native sendall under kNativeSendall, so native callers can reach it without a
    // Python call.
    korvex::py::offer_native_entry(socket_class, korvex::py::kNativeSendall, "sendall",
                                   LinkwellSocket::native_entry);

    // Setters accept None, and each setter decides what None means.
    const auto any_value = nb::for_setter(nb::arg("value").none());
    auto cls =
        nb::class_<Linkwell>(
            m, "Linkwell",
            "One TCP connection to a server, as every TCP client keeps it: connect() connects on a "
            "thread of its own and returns at once; a receive thread cuts the frames; a link "
            "silent for alive_interval seconds (30) is probed with the heartbeat frame "
            "handshakebuffer, and one still silent is dropped; after any failure it connects again "
            "every reconnect_interval seconds (5) until close(). Frames whose first byte is in "
            "accepthead go to on_message(frame), heartbeats to on_alive(text); on_connected(text) "
            "runs on the thread that connected, on_error(exception) and then on_disonnected(text) "
            "on the thread that found a failure. Write through socket.sendall(), which sends "
            "whole frames.",
            nb::type_slots(linkwell_slots))
            .def(
                "__init__",
                [](Linkwell* self, nb::args args, nb::kwargs kwargs) {
                    // Bound as a method: the instance counts in the interpreter's texts.
                    const Py_ssize_t n = PyTuple_GET_SIZE(args.ptr());
                    // Slot 0 holds None and binding starts at offset 1, so the instance counts as
                    // the first positional parameter in the binder's error texts.
                    nb::object all = checked(PyTuple_New(n + 1));
                    // PyTuple_SET_ITEM steals references, so each item is released into the tuple.
                    PyTuple_SET_ITEM(all.ptr(), 0, nb::none().release().ptr());
                    for (Py_ssize_t i = 0; i < n; ++i)
                        PyTuple_SET_ITEM(
                            all.ptr(), i + 1,
                            nb::borrow(PyTuple_GET_ITEM(args.ptr(), i)).release().ptr());
                    // Binding happens before the placement new, so a bad argument leaves the
                    // storage unconstructed.
                    auto bound = korvex::py::bind_arguments(
                        "Linkwell.__init__", constructor_params(), all.ptr(), kwargs.ptr(), 1);
                    new (self) Linkwell(bound);
                },
                "Makes the connection to `host` and `port`, not connected: connect() starts it. "
                "The heartbeat frame, the accepted message codes, the two intervals (seconds) "
                "and the callbacks are kept as given, and can be set later as attributes.")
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
    // PyDescr_NewMethod makes method descriptors straight from the static table, which must
    // outlive the class; their __doc__ is exactly the text in that table.
    for (PyMethodDef& def : documented_methods)
        nb::setattr(cls, def.ml_name,
                    checked(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def)));
    korvex::py::sign_methods(cls,
                             {{"__init__", korvex::py::signature_text(constructor_params(), true)},
                              {"connect", "(self) -> None"},
                              {"close", "(self) -> None"}});
    // Links the module, the session class and the socket class through the keys capsule.
    korvex::py::offer_linkwell_keys(m, cls, socket_class);
    // A forked child's sessions of its parent let go of what they keep alive before the
    // interpreter finalizes.
    korvex::py::imported("atexit").attr("register")(nb::cpp_function(&Linkwell::release_inherited));
}
