#include "core/text/utf8.h"

#include <cstdint>
#include <cstring>

#include "core/text/ascii.h"

namespace korvex::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The byte length a lead byte announces, or 0 for a byte that cannot lead a sequence (a
// continuation byte, an overlong two-byte lead, or one beyond U+10FFFF).
std::size_t announced_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

Utf8Sequence read_utf8(std::string_view s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t announced = announced_length(lead);
    if (announced == 1) return {lead, 1, true};
    if (announced == 0) return {0, 1, false};
    char32_t point = lead & (0x7F >> announced);
    std::size_t n = 1;
    for (; n < announced && at + n < s.size(); ++n) {
        const auto next = static_cast<unsigned char>(s[at + n]);
        if ((next & 0xC0) != 0x80) break;
        point = point << 6 | (next & 0x3F);
    }
    if (n < announced) return {0, n, false};
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // by length: not overlong
    const bool valid =
        point >= kLeast[announced] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    return {valid ? point : 0, n, valid};
}

std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
    if (is_ascii(s)) return std::nullopt;  // most bodies
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII, the bulk of a body, are passed eight bytes at a time.
        std::uint64_t word;
        if (i + sizeof word <= s.size() &&
            (std::memcpy(&word, s.data() + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
            i += sizeof word;
            continue;
        }
        const Utf8Sequence seq = read_utf8(s, i);
        if (!seq.valid) return i;
        i += seq.length;
    }
    return std::nullopt;
}

std::vector<char32_t> decode_utf8_replacing(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Sequence seq = read_utf8(s, i);
        out.push_back(seq.valid ? seq.point : kReplacement);
        i += seq.length;
    }
    return out;
}

}  // namespace korvex::text
