/*
 * Puts a table of four C functions in a capsule on the module, so other modules can ask about
 * Linkwell sessions and their sockets through the C API alone. offer_linkwell_keys records the two
 * classes before the capsule exists. Each function first checks that the object is a fully
 * constructed instance of its class.
 */
#include "py/support/linkwell/linkwell_keys_capsule.h"

#include "py/support/linkwell/linkwell_session.h"
#include "py/support/linkwell/linkwell_socket.h"
#include "py/support/session/linkwell_keys.h"

namespace korvex::py {

namespace {

// The two classes, set at the module's load and kept with it.
constinit PyTypeObject* linkwell_type = nullptr;
constinit PyTypeObject* socket_type = nullptr;

std::uint64_t session_of(PyObject* obj) {
    // Zero for anything but a ready Linkwell, including any call made before offer_linkwell_keys
    // sets the type.
    if (!linkwell_type || !PyObject_TypeCheck(obj, linkwell_type) || !nb::inst_ready(obj)) return 0;
    return nb::inst_ptr<Linkwell>(obj)->session_id();
}

std::uint64_t socket_of(PyObject* obj) {
    if (!socket_type || !PyObject_TypeCheck(obj, socket_type) || !nb::inst_ready(obj)) return 0;
    return nb::inst_ptr<LinkwellSocket>(obj)->id;
}

const Linkwell* linkwell_of(PyObject* session) {
    if (!linkwell_type || !PyObject_TypeCheck(session, linkwell_type) || !nb::inst_ready(session))
        return nullptr;
    return nb::inst_ptr<Linkwell>(session);
}

int carries(PyObject* session, std::uint64_t socket) {
    const Linkwell* linkwell = linkwell_of(session);
    // 1 or 0 as the session answers, and -1 when `session` is not a ready Linkwell, so a caller
    // can tell "not a session" from "no".
    return linkwell ? linkwell->carries(socket) ? 1 : 0 : -1;
}

int brings(PyObject* session, std::uint64_t socket) {
    const Linkwell* linkwell = linkwell_of(session);
    return linkwell ? linkwell->brings(socket) ? 1 : 0 : -1;
}

// Static storage, so the capsule needs no destructor: the table lives as long as the library is
// loaded.
constinit const KorvexLinkwellKeys offered{&session_of, &socket_of, &carries, &brings};

}  // namespace

void offer_linkwell_keys(nb::module_ m, nb::handle linkwell_class, nb::handle socket_class) {
    linkwell_type = reinterpret_cast<PyTypeObject*>(linkwell_class.ptr());
    socket_type = reinterpret_cast<PyTypeObject*>(socket_class.ptr());
    nb::object capsule = nb::steal(
        PyCapsule_New(const_cast<KorvexLinkwellKeys*>(&offered), kLinkwellKeysCapsule, nullptr));
    if (!capsule.is_valid()) throw nb::python_error();
    m.attr(kLinkwellKeysAttr) = capsule;
}

}  // namespace korvex::py
