// The one place where a failure becomes the interpreter's exception. A table
// (failure_exception.cpp) gives every kind of core/failure/failure.h its exception: type, errno and
// text,
//   kind                          type                                   errno  text
//   kSystem                       OSError: the subclass errno names      code   text [, filename]
//   kOwner                        the owner's own exception object
//   kNoMemory                     MemoryError                                   text
//   kConnectTimeout, kExpired,
//   kOutOfStep, kFileOpen,
//   kRequest, kLibrary            OSError                                       text
//   kPeerClosed                   ConnectionError                               text
//   kSendTimeout                  TimeoutError                                  text
//   kResolve                      socket.gaierror                        code   text
//   kFrameTooLong                 struct.error, as the interpreter's own packing of the length
//                                 field fails                                   its packing text
//   kOverflow                     OverflowError                                 text
//   kEncoding                     the encoder's own error for the text the caller names, its
//                                 reason ending " in <text>", else
//                                 UnicodeError                                  "<text> cannot be
//                                                                               encoded"
//   kNotUtf8                      the strict UTF-8 decoder's own UnicodeDecodeError for the bytes
//   kBadBase64                    binascii.Error                                text
//   kNulInPath                    ValueError                                    text ("embedded
//                                                                               null byte", or
//                                                                               naming the path)
//   kFieldTooLong, kBadMessage, kSeqTooLong, kInvalidValue, kNoDigest, kDigestParams,
//   kNoKey, kNoCertificate, kCrypto,
//   kNotAscii                     ValueError                                    text
// and one function, handled_exception(), turns whatever C++ exception reaches a binding boundary
// into its exception: a native function the interpreter calls (set_error_from_exception), a
// function bound with nanobind (whose translator it is, translate_native_exceptions), and a
// failure guard that answers an exception as a result (guarded_failure).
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

// ---- failures -----------------------------------------------------------------------------

// The exception object the application sees for `failure`; an error while making it is what it
// gives then.
nb::object failure_exception(const Failure& failure, const FailureSource& source = {}) noexcept;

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

// The exception object `error` as a failure the core carries without looking at it (kOwner):
// failure_exception gives the very object back.
Failure owner_failure(nb::handle error);

// ---- C++ exceptions at a binding boundary ------------------------------------------------

// The C++ exception being handled (call it in a catch block) as its exception object:
//   nb::python_error              the interpreter's exception it carries
//   std::bad_alloc                kNoMemory's (MemoryError), with its what()
//   nb::builtin_exception         its own type (TypeError, ValueError, ...) and text
//   std::bad_cast                 TypeError: a value of the wrong type (nanobind's cast_error)
//   std::invalid_argument, std::domain_error,
//   std::length_error, std::range_error   ValueError
//   std::out_of_range             IndexError
//   std::overflow_error           OverflowError
//   any other std::exception      RuntimeError with its what()
//   anything else                 RuntimeError("unknown native error")
// An error while making the object is what it gives.
nb::object handled_exception() noexcept;

// The same, made the interpreter's error: for a function the interpreter calls directly, which
// then returns null or -1.
void set_error_from_exception() noexcept;

// The same, as a kOwner failure, for the core to hand back (owner_failure).
Failure handled_failure();

// In a catch (...) block of a failure guard (one that answers a failure with a result, as the
// public methods do): the exception being handled when it is an ordinary one (an
// Exception); anything else (KeyboardInterrupt, SystemExit) is raised on to the caller.
nb::object guarded_failure();

// Makes handled_exception() nanobind's translator of C++ exceptions, so an exception that leaves
// a function bound with nanobind becomes the same exception as anywhere else. Every module calls
// it first at load (init_module, module_init.h): nanobind keeps its translators per process (the
// newest answers first), and a module cannot know that another was loaded before it.
void translate_native_exceptions();

}  // namespace korvex::py
