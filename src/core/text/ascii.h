// Whether bytes are all ASCII (below 0x80), eight at a time.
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

}  // namespace korvex::text
