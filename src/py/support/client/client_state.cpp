/*
 * Interns every client attribute name once and serves the reads and writes of client state through
 * member pointers into the shared ClientNames table, so each access reuses a prebuilt interpreter
 * string.
 */
#include "py/support/client/client_state.h"

#include <memory>

#include "py/support/fast/field_reader.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace {

ClientNames make_names() {
    ClientNames n;
// Expands to one intern_forever assignment per entry of KORVEX_CLIENT_STATE, so the table holds
// every name the header lists.
#define KORVEX_CLIENT_INTERN(member, text) n.member = intern_forever(text);
    KORVEX_CLIENT_STATE(KORVEX_CLIENT_INTERN)
#undef KORVEX_CLIENT_INTERN
    return n;
}

}  // namespace

const ClientNames& client_names() {
    static constinit MadeOnce<const ClientNames> names{
        [] { return std::make_unique<const ClientNames>(make_names()); }};
    return *names;
}

nb::object state(nb::handle self, ClientName name) {
    return instance_attr(self, client_names().*name);
}

nb::object state_or_none(nb::handle self, ClientName name) {
    return nb::getattr(self, client_names().*name, nb::none());
}

void set_state(nb::handle self, ClientName name, nb::handle value) {
    if (PyObject_SetAttr(self.ptr(), client_names().*name, value.ptr()) != 0)
        throw nb::python_error();
}

const char* state_name(ClientName name) {
    // The returned pointer refers to storage owned by the interned string, and stays valid while
    // that string lives.
    const char* text = PyUnicode_AsUTF8(client_names().*name);
    if (!text) throw nb::python_error();
    return text;
}

}  // namespace korvex::py
