/*
 * Parses dot-separated version texts into numbers and compares them part by part, counting missing
 * parts as zero.
 */
#include "core/text/version.h"

#include <algorithm>
#include <charconv>

namespace korvex::text {

std::optional<std::vector<uint64_t>> version_numbers(std::string_view version) {
    std::vector<uint64_t> out;
    while (true) {
        const size_t dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        // The whole text fails on an empty part, as in "1..2" or a trailing dot, on any sign or
        // non-digit, or on a part beyond uint64 range.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) {
            return std::nullopt;
        }
        out.push_back(n);
        if (dot == std::string_view::npos) return out;
        version.remove_prefix(dot + 1);
    }
}

int compare_versions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const uint64_t x = i < a.size() ? a[i] : 0;
        const uint64_t y = i < b.size() ? b[i] : 0;
        // 1.2 against 1.2.1: the third parts are 0 and 1, so the result is -1.
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace korvex::text
