#include "core/text/number.h"

#include <charconv>
#include <cmath>
#include <string>

namespace korvex::text {

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const size_t begin = s.find_first_not_of(ws);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(ws) - begin + 1);
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != b[i]) return false;
    return true;
}

}  // namespace

std::optional<double> parse_float(std::string_view s) {
    s = trim(s);
    if (s.empty()) return 0.0;
    std::string_view body = s;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (iequals(body, "nan")) return negative ? -std::nan("") : std::nan("");
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    // from_chars takes no underscores and no leading '+', which float() also refuses/strips.
    double value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as the interpreter does.
        value = std::strtod(std::string(body).c_str(), nullptr);
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool is_number_text(std::string_view s) {
    if (s.empty() || trim(s).size() != s.size()) return false;
    const auto value = parse_float(s);
    return value && std::isfinite(*value);
}

std::optional<std::int64_t> parse_number(std::string_view s) {
    s = trim(s);
    if (s.empty()) return 0;
    std::string_view digits = s.front() == '+' ? s.substr(1) : s;
    if (s.front() == '+' && !digits.empty() && digits.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return value;
    auto real = parse_float(s);
    if (!real || !std::isfinite(*real) || std::fabs(*real) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*real));
}

}  // namespace korvex::text
