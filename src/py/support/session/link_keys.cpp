/*
 * Reads a session's or socket's key through the function table that korvex.core.linkwell exposes
 * in a capsule; the table is imported and copied once, on first use, and session_key and
 * socket_key pass the object's pointer to it.
 */
#include "py/support/session/link_keys.h"

#include <memory>

#include "py/support/interp/made_once.h"

namespace korvex::py {

namespace {

constinit MadeOnce<const KorvexLinkKeys> keys{[] {
    nb::object held = nb::module_::import_("korvex.core.linkwell").attr(kLinkKeysAttr);
    const auto* offered =
        static_cast<const KorvexLinkKeys*>(PyCapsule_GetPointer(held.ptr(), kLinkKeysCapsule));
    // A null pointer means the capsule lookup failed and left a Python exception set, which is
    // raised here.
    if (!offered) throw nb::python_error();
    return std::make_unique<const KorvexLinkKeys>(*offered);
}};

}  // namespace

std::uint64_t session_key(nb::handle session) {
    return keys->session(session.ptr());
}

std::uint64_t socket_key(nb::handle socket) {
    return keys->socket(socket.ptr());
}

}  // namespace korvex::py
