/*
 * Implements the envelope helpers of frame.h: the two length bytes, the local HHMMSSmmm time
 * stamp, the space padding of UTF-8 fields and the cutting of fixed-width fields.
 */
#include "core/wire/frame.h"

#include <ctime>

#include "core/text/local_time.h"

namespace korvex::wire {

std::string length_field(std::size_t n) {
    // `hi` is the high byte of n and `lo` the low byte; body_length reads them back in the same
    // host-dependent order.
    const char hi = static_cast<char>(n >> 8), lo = static_cast<char>(n & 0xFF);
    if (std::endian::native == std::endian::little) return {hi, lo};
    return {lo, hi};
}

std::string time_stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
    auto secs = micros / 1'000'000;
    auto rest = micros % 1'000'000;
    // Integer division rounds toward zero, so a time before the epoch gives a negative `rest`.
    // Moving one second down keeps `rest` in 0..999999. For example, -1500000 micros gives secs -2
    // and rest 500000.
    if (rest < 0) --secs, rest += 1'000'000;
    const std::tm local = text::local_tm(static_cast<std::time_t>(secs));
    std::string out;
    out.reserve(9);
    text::append_digits(out, local.tm_hour, 2);
    text::append_digits(out, local.tm_min, 2);
    text::append_digits(out, local.tm_sec, 2);
    // Dividing by 1000 drops the microseconds, so 123999 micros gives "123", never "124".
    text::append_digits(out, static_cast<int>(rest / 1000), 3);
    return out;
}

std::string pad_chars(std::string_view utf8, std::size_t chars) {
    std::size_t count = 0;
    // Each byte that is not a UTF-8 continuation byte (10xxxxxx) starts a code point, so `count`
    // is the number of characters.
    for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
    std::string out(utf8);
    if (count < chars) out.append(chars - count, ' ');
    return out;
}

std::string fit(std::string_view bytes, std::size_t width) {
    std::string out(bytes.substr(0, width));
    out.resize(width, '\0');
    return out;
}

}  // namespace korvex::wire
