// `Linkwell.socket`: the socket of a session's latest attempt, as korvex.core.linkwell shows it.
// Its sendall writes one whole frame through the session (core/net/session.h, send_all); its
// shutdown ends the connection as a failed write does, so that the session reconnects (after a
// close, the socket it names is the closed one's, and its drain ends at once). Runs on
// the caller's thread with the interpreter lock held; a write releases it before any wait.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/net/session.h"
#include "py/support/session/socket_entry.h"

namespace korvex::py {

namespace nb = nanobind;

struct LinkwellSocket {
    std::shared_ptr<net::Session> session;
    std::weak_ptr<net::Socket> socket;
    std::uint64_t id;  // the socket's: what a client's log-in gate knows the connection by

    // Writes `data` (bytes, or what bytes() takes) as one whole frame.
    void sendall(nb::handle data);
    // The interpreter lock is held while the socket takes the frame at once, and released
    // before any wait: a caller that holds a lock of its own (a trading client's write lock)
    // then holds both, instead of handing the interpreter to a thread that can only queue for
    // that lock and must then give the interpreter back. Ctrl-C ends a wait on the main thread
    // (raised; a frame of which part went out costs the connection, which the session makes
    // again).
    void send(std::string_view frame);
    // Ends the connection as a failed send does: the session tells of the failure and reconnects.
    void shutdown();

    // sendall for the trading clients' writes, as the native entry of the class.
    static int native_send(PyObject* self, const char* data, std::size_t size) noexcept;
    static const NativeSendall native_entry;
};

}  // namespace korvex::py
