/*
 * Answers session keys, connection keys and whether a connection still carries or brings data,
 * through the function table from korvex.core.linkwell's capsule, which is copied once on first
 * use; it also reads from the thread record which connection's event the thread's Linkwell is
 * telling.
 */
#include "py/support/session/linkwell_keys.h"

#include <memory>

#include "py/support/interp/imported.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/thread_record.h"

namespace korvex::py {

namespace {

constinit MadeOnce<const KorvexLinkwellKeys> keys{[] {
    nb::object held = korvex::py::imported("korvex.core.linkwell").attr(kLinkwellKeysAttr);
    const auto* offered = static_cast<const KorvexLinkwellKeys*>(
        PyCapsule_GetPointer(held.ptr(), kLinkwellKeysCapsule));
    if (!offered) throw nb::python_error();
    return std::make_unique<const KorvexLinkwellKeys>(*offered);
}};

}  // namespace

std::uint64_t session_key(nb::handle session) {
    return keys->session(session.ptr());
}

std::uint64_t socket_key(nb::handle socket) {
    return keys->socket(socket.ptr());
}

bool still_carries(nb::handle session, std::uint64_t socket) {
    // Key 0 means the socket is no Linkwell's, so nothing is known about it and the connection
    // counts as usable; the table's -1 for a foreign session is also non-zero and gives true.
    if (socket == 0) return true;
    return keys->carries(session.ptr(), socket) != 0;
}

bool still_brings(nb::handle session, std::uint64_t socket) {
    if (socket == 0) return true;
    return keys->brings(session.ptr(), socket) != 0;
}

std::optional<std::uint64_t> told_connection() {
    nb::handle told = thread_value(kToldConnectionKey);
    if (!told.is_valid()) return std::nullopt;
    return nb::cast<std::uint64_t>(told);
}

}  // namespace korvex::py
