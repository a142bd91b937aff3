// Binding side of the signature core: texts handed to it as bytes, secrets wiped once used, and
// what the exception of a failed signing names of the caller's arguments. These run with the
// interpreter lock held; the signing itself (core/sign) runs without it.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "core/failure/result.h"
#include "py/support/interp/failure_exception.h"

namespace korvex::py {

namespace nb = nanobind;

// UTF-8 bytes of a str; nullopt (no exception left set) when it cannot be encoded.
std::optional<std::string> utf8_or_none(nb::handle text);
// A file name as the interpreter's open() encodes it; nullopt when it cannot be encoded.
std::optional<std::string> fs_path_or_none(nb::handle path);

// A file argument of a signing as the core opens it: its file name bytes, or the failure naming
// the argument `name`: kEncoding (its text is `name`) for one that cannot be encoded, kNulInPath
// ("<name> holds a NUL character") for one that a NUL would cut short.
Result<std::string> signing_path(nb::handle path, const char* name);

// An argument of a signing as the core takes it (signing.h): its UTF-8 bytes, or the failure
// (kEncoding) whose text is the argument's `name`.
Result<std::string> signing_text(nb::handle text, const char* name);

// An argument of a signing: the name its failure carries, and what the caller gave.
struct SignArg {
    const char* name;
    nb::handle value;
};

// What the exception of the signing failure `f` names: the file `path` (an OSError's filename),
// and for kEncoding the argument of `path` and `shown` whose name the failure carries (its
// encoder's own error). An argument left out of both (a secret) fails as UnicodeError.
FailureSource signing_source(const Failure& f, SignArg path, std::initializer_list<SignArg> shown);

// Overwrites a copy of a secret before it is released.
void wipe(std::string& secret);
void wipe(Result<std::string>& secret);

}  // namespace korvex::py
