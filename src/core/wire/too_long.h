// A request too long for its frame: what the clients answer when a request's text makes its
// frame's body longer than the length field counts (kMaxBody bytes). The failure names the field
// to blame and the length the body would have. The builders give it where their caller names
// that field, and kFrameTooLong, which names nothing, where it does not (the framing classes).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/failure/failure.h"

namespace korvex::wire {

// A request field, by its name and text.
struct NamedField {
    std::string_view name;
    std::string_view text;
};

// The name of the field a body too long for its frame is blamed on: the longest of `fields`,
// the first of equals. REQUIRES: `fields` is not empty.
std::string_view longest_field(std::span<const NamedField> fields);

// kFieldTooLong: "field '<field>' is too long for its frame: the body would be <n> bytes, and the
// frame's length field carries at most 65535".
Failure field_too_long(std::string_view field, std::size_t body_bytes);

}  // namespace korvex::wire
