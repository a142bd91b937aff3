// How a core operation fails. The core only classifies; which return code a kind becomes, and
// whether it is raised to the caller instead, depends on the operation (the binding decides).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace korvex::sign {

enum class FailureKind {
    Io,             // the file cannot be opened or read; `sys_errno` tells why
    NulInPath,      // the path holds a NUL character
    InvalidValue,   // a value the crypto layer refuses: bad container, wrong password, ...
    Encoding,       // an input text that could not be encoded (named by `message`)
    NoDigest,       // the hash name names no digest
    DigestParams,   // the digest cannot be made without parameters (extendable output)
    NoKey,          // the container holds no private key
    NoCertificate,  // the container holds no certificate
    Other,          // any other failure of the crypto layer
};

struct Failure {
    FailureKind kind;
    std::string message;
    int sys_errno = 0;
};

// A value or the failure that prevented it.
template <class T>
struct Outcome {
    T value{};
    std::optional<Failure> failure;

    static Outcome fail(FailureKind kind, std::string message, int sys_errno = 0) {
        Outcome out;
        out.failure = Failure{kind, std::move(message), sys_errno};
        return out;
    }
    static Outcome fail(Failure f) {
        Outcome out;
        out.failure = std::move(f);
        return out;
    }
    bool ok() const { return !failure.has_value(); }
};

}  // namespace korvex::sign
