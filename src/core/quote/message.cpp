#include "core/quote/message.h"

#include <cstdint>
#include <cstring>

#include "core/text/ascii.h"

namespace korvex::quote {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not a valid one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
        if (b == 0xED && b1 > 0x9F) return 0;  // surrogates
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b == 0xF0 && b1 < 0x90) return 0;  // overlong
        if (b == 0xF4 && b1 > 0x8F) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// Byte length of the first `chars` characters of valid UTF-8 `s` (all of it when shorter).
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
    std::size_t i = 0;
    for (; chars > 0 && i < s.size(); --chars) i += sequence_length(s, i);
    return i < s.size() ? i : s.size();
}

}  // namespace

std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
    if (text::is_ascii(s)) return std::nullopt;  // most bodies
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII, the bulk of a body, are passed eight bytes at a time.
        std::uint64_t word;
        if (i + sizeof word <= s.size() &&
            (std::memcpy(&word, s.data() + i, sizeof word), (word & 0x8080808080808080u) == 0)) {
            i += sizeof word;
            continue;
        }
        const std::size_t n = sequence_length(s, i);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

Unit cut_unit(std::string_view unit) {
    if (unit.empty()) throw MessageError("empty package");
    const std::size_t n = prefix_bytes(unit, unit.front() == 'X' ? 4 : 2);
    return {unit.substr(0, n), unit.substr(n)};
}

void split_fields(std::string_view detail, std::vector<std::string_view>& out) {
    out.clear();
    for (;;) {
        const std::size_t at = detail.find('@');
        out.push_back(detail.substr(0, at));
        if (at == std::string_view::npos) return;
        detail.remove_prefix(at + 1);
    }
}

void record_fields(std::string_view detail, std::vector<std::string_view>& out) {
    split_fields(detail, out);
    if (out.back().ends_with(kEndChar)) out.back().remove_suffix(kEndChar.size());
}

void split_packages(std::string_view body, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t bar = body.find('|');
    while (bar != std::string_view::npos) {
        const std::size_t next = body.find('|', bar + 1);
        out.push_back(body.substr(bar + 1, next == std::string_view::npos ? next : next - bar - 1));
        bar = next;
    }
}

}  // namespace korvex::quote
