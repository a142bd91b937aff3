// The trade channel's body transform. Every body byte (offset header_length up to, not
// including, the end byte) is rotated one bit; the header and the end byte stay as they are, so
// the frame keeps its length and the receiver can cut it and read its header before undoing it.
#pragma once

#include <string>
#include <string_view>

namespace korvex::text {

// Rotates each body byte one bit to the left (the high bit wraps to the low bit).
std::string shift_left(size_t header_length, std::string_view frame);
// Undoes shift_left: shift_right(n, shift_left(n, f)) == f for every f.
std::string shift_right(size_t header_length, std::string_view frame);

// The same rotations over bytes that are all body, appended to `out`.
void append_shifted_left(std::string_view body, std::string& out);
void append_shifted_right(std::string_view body, std::string& out);

}  // namespace korvex::text
