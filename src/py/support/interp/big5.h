// Big5 texts as the interpreter's strict codec decodes them (the stock channel's bodies). Raises
// the codec's UnicodeDecodeError; needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace korvex::py {

namespace nb = nanobind;

// `bytes` decoded; bytes that are all ASCII (which Big5 keeps as they are) without a call of the
// codec.
nb::object decode_big5(std::string_view bytes);

}  // namespace korvex::py
