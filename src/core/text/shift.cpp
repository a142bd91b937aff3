#include "core/text/shift.h"

#include <cstdint>

namespace korvex::text {

namespace {

template <int Left>
std::string rotate_body(size_t header_length, std::string_view frame) {
    std::string out(frame);
    if (out.size() <= header_length + 1) return out;
    for (size_t i = header_length; i + 1 < out.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(out[i]);
        out[i] = static_cast<char>(static_cast<std::uint8_t>(b << Left | b >> (8 - Left)));
    }
    return out;
}

}  // namespace

std::string shift_left(size_t header_length, std::string_view frame) {
    return rotate_body<1>(header_length, frame);
}

std::string shift_right(size_t header_length, std::string_view frame) {
    return rotate_body<7>(header_length, frame);
}

}  // namespace korvex::text
