// The one place where a failure the core reports (core/failure/failure.h) becomes the
// interpreter's exception, and a native exception being handled becomes an exception object.
// A kind becomes:
//   kSystem                      OSError(errno, text[, filename]): the subclass errno names
//   kOwner                       the owner's own exception object
//   kConnectTimeout, kExpired,
//   kOutOfStep, kFileOpen,
//   kRequest, kLibrary           OSError(text)
//   kPeerClosed                  ConnectionError(text)
//   kSendTimeout                 TimeoutError(text)
//   kResolve                     socket.gaierror(code, text)
//   kFrameTooLong                struct.error with the packing text, as the interpreter's own
//                                packing of the length field fails
//   kOverflow                    OverflowError(text)
//   kEncoding                    the encoder's own error for the text, else UnicodeError
//                                ("<text> cannot be encoded")
//   kNotUtf8                     the strict UTF-8 decoder's own UnicodeDecodeError for the bytes
//   kBadBase64                   binascii.Error(text)
//   kNulInPath                   ValueError("embedded null byte")
//   every other kind             ValueError(text)
// Everything here needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "core/failure/result.h"

namespace korvex::py {

namespace nb = nanobind;

// What the caller adds of its own arguments to the exception of a failure.
struct FailureSource {
    nb::handle filename = {};   // kSystem: the file the call named (the exception's filename)
    nb::handle text = {};       // kEncoding: the argument whose encoding failed
    bool text_is_path = false;  // kEncoding: `text` is encoded as a file name
};

// The exception object the application sees for `failure`. An error while making it is raised.
nb::object failure_exception(const Failure& failure, const FailureSource& source = {});

// Raises the exception of `failure` (nb::python_error).
[[noreturn]] void raise_failure(const Failure& failure, const FailureSource& source = {});

// The value `result` holds, or its failure raised.
template <class T>
T value_or_raise(Result<T>&& result) {
    if (!result.ok()) raise_failure(result.failure());
    return std::move(result).value();
}

// Raises the failure `result` holds, if any.
inline void raise_if_failed(const Result<void>& result) {
    if (!result.ok()) raise_failure(result.failure());
}

// The native exception being handled (call it in a catch block) as the exception object that a
// native entry raises for it (set_error_from_exception, errors.h).
nb::object handled_exception();

}  // namespace korvex::py
