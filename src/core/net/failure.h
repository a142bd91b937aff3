// Why a session's connection failed, as found by the core. The owner turns it into its own error
// object; kOwner carries an error raised by the owner's code (held in `payload`, opaque here).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace korvex::net {

// The texts of the failures the session finds itself. Applications see them in on_error, in the
// log and in the raised OSError; they are published spellings (the stray quote included): keep.
inline constexpr const char kConnectTimeoutText[] = "connect time out";
inline constexpr const char kExpiredText[] = "expired heartbeat'";
inline constexpr const char kPeerClosedText[] = "connection closed by peer";
inline constexpr const char kSendTimeoutText[] = "timed out";

struct Failure {
    enum class Kind {
        kConnectTimeout,  // no answer within the wait, refusal, or a failed handshake
        kExpired,         // silence beyond the heartbeat probe
        kPeerClosed,      // the server closed its side (a read of 0 bytes)
        kSystem,          // an OS call failed: `code` is its errno
        kResolve,         // the host name did not resolve: `code` is the getaddrinfo code
        kSendTimeout,     // the socket took no more bytes within the send wait
        kOutOfStep,       // a received frame did not end with its channel's end byte
        kOwner,           // raised by the owner's code: `payload`
    };
    Kind kind;
    int code = 0;
    std::string text;
    std::shared_ptr<void> payload;

    static Failure system(int err);
};

// Thrown by Session::send_all.
struct SendError : std::runtime_error {
    explicit SendError(Failure f) : std::runtime_error(f.text), failure(std::move(f)) {}
    Failure failure;
};

}  // namespace korvex::net
