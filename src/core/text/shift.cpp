/*
 * Rotates the body bytes of a frame one bit either way and leaves the header and last byte as they
 * are. Both directions share one template: Left 1 rotates left, and Left 7, a left rotation by
 * seven, equals a right rotation by one.
 */
#include "core/text/shift.h"

#include <cstdint>

namespace korvex::text {

namespace {

template <int Left>
void append_rotated(std::string_view body, std::string& out) {
    const std::size_t at = out.size();
    out.append(body);
    for (std::size_t i = at; i < out.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(out[i]);
        // With Left 1, 0x81 becomes 0x03: the high bit wraps to the low bit and the cast drops bit
        // 8.
        out[i] = static_cast<char>(static_cast<std::uint8_t>(b << Left | b >> (8 - Left)));
    }
}

template <int Left>
std::string rotate_body(size_t header_length, std::string_view frame) {
    // A frame with no byte between the header and the end byte is returned unchanged.
    if (frame.size() <= header_length + 1) return std::string(frame);
    std::string out;
    out.reserve(frame.size());
    out.append(frame.substr(0, header_length));
    append_rotated<Left>(frame.substr(header_length, frame.size() - header_length - 1), out);
    out.append(frame.substr(frame.size() - 1));
    return out;
}

}  // namespace

std::string shift_left(size_t header_length, std::string_view frame) {
    return rotate_body<1>(header_length, frame);
}

std::string shift_right(size_t header_length, std::string_view frame) {
    return rotate_body<7>(header_length, frame);
}

void append_shifted_left(std::string_view body, std::string& out) {
    append_rotated<1>(body, out);
}

void append_shifted_right(std::string_view body, std::string& out) {
    append_rotated<7>(body, out);
}

}  // namespace korvex::text
