// Version texts of dot-separated numbers ("1.2.10"), compared number by number: 1.3.0 is newer
// than 1.2.10, and missing trailing numbers count as 0 (1.2 equals 1.2.0).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvex::text {

// The numbers of a version text; none when a part is empty or not all decimal digits.
std::optional<std::vector<uint64_t>> version_numbers(std::string_view version);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`.
int compare_versions(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

}  // namespace korvex::text
