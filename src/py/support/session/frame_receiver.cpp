/*
 * Hands a session a capsule holding the delivery function and a weak reference to the client, and
 * resolves that reference back to the client on each delivery.
 */
#include "py/support/session/frame_receiver.h"

#include "py/support/interp/pycompat.h"

namespace korvex::py {

void attach_frame_sink(nb::handle client, nb::handle session, DeliverFrames deliver) {
    PyObject* ref = PyWeakref_NewRef(client.ptr(), nullptr);
    if (!ref) throw nb::python_error();
    auto* sink = new KorvexFrameSink{ref, deliver};
    nb::object capsule =
        nb::steal(PyCapsule_New(sink, korvex::net::kFrameSinkCapsule, [](PyObject* c) {
            auto* s = static_cast<KorvexFrameSink*>(
                PyCapsule_GetPointer(c, korvex::net::kFrameSinkCapsule));
            Py_XDECREF(static_cast<PyObject*>(s->context));
            delete s;
        }));
    // Without a capsule its destructor never runs, so the weak reference and the sink are freed
    // here.
    if (!capsule.is_valid()) {
        Py_DECREF(ref);
        delete sink;
        throw nb::python_error();
    }
    session.attr("_set_frame_sink")(capsule);
}

nb::object sink_client(void* context) {
    PyObject* client = compat::weakref_target(static_cast<PyObject*>(context));
    if (!client) throw nb::python_error();
    return nb::steal(client);
}

}  // namespace korvex::py
