// Binding side of the signature core: texts handed to it as bytes, and its failures raised as
// the interpreter's exceptions (file failures as OSError, refused values as ValueError).
// These run with the interpreter lock held; the signing itself (core/sign) runs without it.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "core/sign/failure.h"

namespace korvex::py {

namespace nb = nanobind;

// UTF-8 bytes of a str; nullopt (no exception left set) when it cannot be encoded.
std::optional<std::string> utf8_or_none(nb::handle text);
// A file name as the interpreter's open() encodes it; nullopt when it cannot be encoded.
std::optional<std::string> fs_path_or_none(nb::handle path);

// Raises `failure` as a Python exception. An Encoding failure names the argument whose
// encoding failed; its own UnicodeEncodeError is raised again from `source`.
[[noreturn]] void raise_failure(const sign::Failure& failure, nb::handle path, nb::handle source);

// Overwrites a copy of a secret before it is released.
void wipe(std::string& secret);
void wipe(std::optional<std::string>& secret);

}  // namespace korvex::py
