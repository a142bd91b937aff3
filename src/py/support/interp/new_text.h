// Interpreter texts made from bytes: UTF-8 decoded as the strict decoder does (and its error for
// bytes that are not UTF-8), and ASCII, what the broker's frames carry, copied without a codec.
// Each raises the interpreter's exception on failure and needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include <span>
#include <string_view>

namespace korvex::py {

namespace nb = nanobind;

// UTF-8 bytes as a new interpreter text (a new reference the caller owns); raises as the strict
// UTF-8 decoder does. ASCII bytes, what the broker's frames carry, are copied without the codec.
PyObject* new_text(std::string_view s);
// ASCII bytes (the caller knows they are) as a new interpreter text, copied without a codec.
PyObject* ascii_text(std::string_view s);
// A new list of the texts, each as new_text() makes it.
nb::object text_list(std::span<const std::string_view> texts);

// The UnicodeDecodeError that the interpreter raises for `bytes`, set as the current error.
// REQUIRES: `bytes` is not valid UTF-8.
[[noreturn]] void raise_utf8_error(std::string_view bytes);

}  // namespace korvex::py
