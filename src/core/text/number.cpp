#include "core/text/number.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/text/ascii.h"

namespace korvex::text {

namespace {

// The blanks trim() takes off: space, \t, \n, \v, \f and \r.
constexpr bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string_view trim(std::string_view s) {
    size_t begin = 0, end = s.size();
    while (begin < end && is_blank(s[begin])) ++begin;
    while (end > begin && is_blank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

namespace {

// Digits with at most one point and at most 15 digits in all, the shape of nearly every price
// received: the digits read as a whole number are exact in a double, and so is 10^k for k <= 15,
// so their quotient is the correctly rounded value that from_chars would give, at a fraction
// of its cost. Anything else is left to the general reading.
std::optional<double> simple_decimal(std::string_view s) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr std::size_t kNoPoint = 16;
    if (s.empty() || s.size() > 16) return std::nullopt;
    std::uint64_t digits = 0;
    std::size_t point = kNoPoint;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
        if (d < 10) {
            digits = digits * 10 + d;
        } else if (s[i] == '.' && point == kNoPoint) {
            point = i;
        } else {
            return std::nullopt;
        }
    }
    if (point == kNoPoint) return s.size() <= 15 ? std::optional<double>(digits) : std::nullopt;
    if (s.size() == 1) return std::nullopt;  // "." alone
    return static_cast<double>(digits) / kPow10[s.size() - 1 - point];
}

// One to eighteen digits and nothing else, the shape of nearly every quantity received.
std::optional<std::int64_t> plain_digits(std::string_view s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<double> parse_float(std::string_view s) {
    if (auto simple = simple_decimal(s)) return simple;
    s = trim(s);
    if (s.empty()) return 0.0;
    std::string_view body = s;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (auto simple = simple_decimal(body)) return negative ? -*simple : *simple;
    if (equals_nocase(body, "inf") || equals_nocase(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_nocase(body, "nan")) return negative ? -std::nan("") : std::nan("");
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
    if (auto digits = plain_digits(s)) return digits;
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
