// The frame envelope shared by the trade, futures-quote and stock-quote channels: a 50-byte
// header, the body and one end byte. Byte 0 is the message code, bytes 1-9 the local time stamp
// (HHMMSSmmm, milliseconds cut), bytes 48-49 the body length, an unsigned 16-bit number written
// high byte first on a little-endian host and low byte first otherwise.
#pragma once

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::wire {

constexpr std::size_t kHeaderLength = 50;
constexpr std::size_t kEndLength = 1;
constexpr std::size_t kMaxBody = 65535;

// Shared codes of the trade and futures-quote channels.
constexpr char kHeadConnecting = 0x01;
constexpr char kHeadConnected = 0x02;
constexpr char kHeadAlive = 0x13;
constexpr char kHeadMsg = 0x11;
constexpr char kHeadVipMsg = 0x30;
constexpr char kEnd = 0x0A;

// Body length of the frame whose header starts at `header`.
// REQUIRES: at least kHeaderLength bytes readable.
inline std::size_t body_length(const unsigned char* header) {
    const std::size_t a = header[kHeaderLength - 2], b = header[kHeaderLength - 1];
    return std::endian::native == std::endian::little ? a * 256 + b : a + b * 256;
}

// The two length bytes for a body of n bytes. REQUIRES: n <= kMaxBody (a longer body fails its
// frame's builder, builders.h).
std::string length_field(std::size_t n);

// Nine ASCII digits HHMMSSmmm of the local time `when` (milliseconds cut, never rounded).
std::string time_stamp(std::chrono::system_clock::time_point when);
inline std::string time_stamp() {
    return time_stamp(std::chrono::system_clock::now());
}

// Field helpers. `utf8` values count characters as code points.
// Pads `utf8` with spaces on the right to `chars` characters (a longer text stays as it is).
std::string pad_chars(std::string_view utf8, std::size_t chars);
// Cuts `bytes` to `width` bytes, or fills it with 0x00 up to `width`: a fixed-width field.
std::string fit(std::string_view bytes, std::size_t width);

}  // namespace korvex::wire
