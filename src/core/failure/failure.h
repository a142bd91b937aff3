// How the core returns a failure: one value, whatever the area. A function that can fail returns
// a Result (result.h) holding its value or a Failure of one of the kinds below; the core throws
// nothing. An allocation the core asks for itself (a C library's object, a buffer) that fails is
// kNoMemory like any other failure; std::bad_alloc from the standard library's containers is the
// language's, and every binding boundary turns it into kNoMemory's exception. The binding layer
// turns a Failure into the interpreter's exception in one place
// (py/support/interp/failure_exception.h), whose table says what each kind becomes there.
// A failure's text is published where the clients show it (on_error, logs, results): keep it.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace korvex {

enum class FailureKind {
    // Any area.
    kSystem,    // an OS call failed: `code` is its errno, `text` strerror's words
    kOwner,     // raised by the owner's code (a callback): `payload` holds it
    kNoMemory,  // an allocation failed

    // Connections (net).
    kConnectTimeout,  // no answer within the wait, refusal, or a failed handshake
    kExpired,         // silence beyond the heartbeat probe
    kOutOfStep,       // a received frame did not end with its channel's end byte
    kPeerClosed,      // the server closed its side (a read of 0 bytes)
    kSendTimeout,     // the socket took no more bytes within the send wait
    kResolve,         // the host name did not resolve: `code` is getaddrinfo's

    // Frames built and read (wire, quote, trade).
    kFrameTooLong,  // a body past the 65535 bytes its length field holds
    kFieldTooLong,  // the same, of a request whose field is to blame: `text` names it
    kBadMessage,    // received bytes that do not read as their layout says
    kNotUtf8,       // received text that is not UTF-8: `text` holds its bytes
    kOverflow,      // quantity arithmetic whose result does not fit 64 bits
    kSeqTooLong,    // a sequence number longer than the header's field, which is never cut

    // Files (log).
    kFileOpen,  // a file cannot be opened for writing: `text` says which and why

    // Signatures and certificates (sign).
    kNulInPath,      // a path holds a NUL character, which would cut it short
    kInvalidValue,   // a value the crypto layer refuses: bad container, wrong password, ...
    kEncoding,       // an input text that cannot be encoded: `text` names the argument
    kNoDigest,       // the hash name names no digest
    kDigestParams,   // the digest cannot be made without parameters (extendable output)
    kNoKey,          // the container holds no private key
    kNoCertificate,  // the container holds no certificate
    kCrypto,         // any other failure of the crypto layer
    kNotAscii,       // Base64 text holding a character outside ASCII
    kBadBase64,      // Base64 text whose padding or last group is wrong

    // Web requests (http).
    kRequest,  // no reply arrived: refused, timed out, cancelled, too large, ...
    kLibrary,  // a library opened at run time (libcurl) cannot be loaded
    // A new kind goes above this line: kFailureKinds counts up to the last one.
};

inline constexpr int kFailureKinds = static_cast<int>(FailureKind::kLibrary) + 1;

struct Failure {
    Failure(FailureKind kind_, std::string text_, int code_ = 0,
            std::shared_ptr<void> payload_ = {})
        : kind(kind_), text(std::move(text_)), code(code_), payload(std::move(payload_)) {}
    // An OS call's failure with its errno, in strerror's words.
    static Failure system(int err) { return {FailureKind::kSystem, std::strerror(err), err}; }
    // An allocation that failed.
    static Failure no_memory() { return {FailureKind::kNoMemory, "out of memory"}; }

    FailureKind kind;
    std::string text;
    int code;                       // kSystem: errno; kResolve: getaddrinfo's code
    std::shared_ptr<void> payload;  // kOwner: the owner's error, opaque to the core
};

}  // namespace korvex
