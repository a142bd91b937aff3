// ASCII alone: whether bytes are all ASCII (below 0x80), eight at a time, and letters compared
// without their case.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvex::text {

inline bool is_ascii(std::string_view s) {
    std::size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if (word & 0x8080808080808080u) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// `c` with an ASCII capital made small; any other byte as it is.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `s` begins with `prefix` (written in small letters), ASCII letters in any case.
inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(s[i]) != prefix[i]) return false;
    return true;
}

// Whether `s` is `lower` (written in small letters), ASCII letters in any case.
inline bool equals_nocase(std::string_view s, std::string_view lower) {
    return s.size() == lower.size() && starts_with_nocase(s, lower);
}

}  // namespace korvex::text
