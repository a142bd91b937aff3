// UTF-8 read the way the interpreter's strict decoder reads it: a sequence is valid when it is
// the shortest encoding of a code point up to U+10FFFF that is not a surrogate.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace korvex::text {

// The sequence that starts at s[at]. A valid one gives its code point and byte length. Any other
// gives `valid` false and the bytes that one replacement character stands for: the lead byte
// and the continuation bytes after it, as many as the lead byte announced; a byte that cannot
// lead a sequence stands alone. REQUIRES: at < s.size().
struct Utf8Sequence {
    char32_t point;
    std::size_t length;
    bool valid;
};
Utf8Sequence read_utf8(std::string_view s, std::size_t at);

// Offset of the first byte of `s` that is not valid UTF-8, or nothing when all of it is.
std::optional<std::size_t> invalid_utf8_at(std::string_view s);

// The code points of `s`, each sequence that is not valid one U+FFFD (read_utf8 says how far it
// reaches).
std::vector<char32_t> decode_utf8_replacing(std::string_view s);

// Byte length of the first `chars` characters of `s` (all of it when shorter); inline, for the
// data codes of every received package. REQUIRES: `s` is valid UTF-8.
inline std::size_t utf8_prefix_length(std::string_view s, std::size_t chars) {
    std::size_t i = 0;
    for (; chars > 0 && i < s.size(); --chars)
        i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : read_utf8(s, i).length;
    return i < s.size() ? i : s.size();
}

}  // namespace korvex::text
