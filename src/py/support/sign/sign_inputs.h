// Binding side of the signature core: texts handed to it as bytes, and secrets wiped once used.
// Its failures become exceptions through raise_failure (interp/failure_exception.h). These run
// with the interpreter lock held; the signing itself (core/sign) runs without it.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace korvex::py {

namespace nb = nanobind;

// UTF-8 bytes of a str; nullopt (no exception left set) when it cannot be encoded.
std::optional<std::string> utf8_or_none(nb::handle text);
// A file name as the interpreter's open() encodes it; nullopt when it cannot be encoded.
std::optional<std::string> fs_path_or_none(nb::handle path);

// Overwrites a copy of a secret before it is released.
void wipe(std::string& secret);
void wipe(std::optional<std::string>& secret);

}  // namespace korvex::py
