// What a TCP client's log-in gate knows a session and a connection by: the number of a Linkwell's
// session and the id of its socket's connection (core/net/session.h, socket.h), each given once in
// the process, so a key never names two and the gate keeps no object alive for it. Read natively
// from the objects korvex.core.linkwell makes, through its capsule (kLinkwellKeysAttr) (plain C
// layout, so modules built apart agree on it); any other object, None included, has the key 0.
// Needs the interpreter lock; the first read imports korvex.core.linkwell.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>

extern "C" {

struct KorvexLinkwellKeys {
    // The number of the session of a Linkwell (or a subclass's instance); 0 for any other object.
    std::uint64_t (*session)(PyObject* obj);
    // The id of the connection of a Linkwell's socket; 0 for any other object.
    std::uint64_t (*socket)(PyObject* obj);
    // Whether the connection `socket` (its id) of the Linkwell `session` is up and still that
    // session's, so that what it receives is still delivered: 1 or 0; -1 for any other object.
    int (*carries)(PyObject* session, std::uint64_t socket);
    // Whether the connection `socket` may still bring an answer: up, or its end seen and what it
    // received before still being handed over. As carries.
    int (*brings)(PyObject* session, std::uint64_t socket);
};

}  // extern "C"

namespace korvex::py {

namespace nb = nanobind;

// The capsule of korvex.core.linkwell that holds its KorvexLinkwellKeys, and its attribute there.
inline constexpr const char* kLinkwellKeysCapsule = "korvex.core.linkwell.LinkKeys";
inline constexpr const char* kLinkwellKeysAttr = "_link_keys";

std::uint64_t session_key(nb::handle session);
std::uint64_t socket_key(nb::handle socket);
// Whether the connection of `socket` (a key) can still bring what `session` receives: up and
// still the session's (core/life/connection_life.h). True for a session or socket that is no
// Linkwell's (an object put in place of the session's), of which nothing is known.
bool still_carries(nb::handle session, std::uint64_t socket);
// Whether an answer may still come over the connection of `socket`: it is up, or its end was seen
// and what it received before is still being handed over. True as above.
bool still_brings(nb::handle session, std::uint64_t socket);

// The thread record (interp/thread_record.h) under which a Linkwell names, while it tells its
// owner that a connection is up or has ended (on_connected, on_disonnected), that connection's
// key: the owner's steps are of that connection, whichever the session holds by then.
inline constexpr const char* kToldConnectionKey = "korvex.linkwell.told_connection";
// The key of the connection whose event the thread's Linkwell tells; none outside such an event
// (a handler called otherwise).
std::optional<std::uint64_t> told_connection();

}  // namespace korvex::py
