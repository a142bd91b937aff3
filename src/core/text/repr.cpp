#include "core/text/repr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvex::text {

std::string int_repr(std::int64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx.
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, end - buf);
    const size_t e = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // The decimal point sits after `point` digits; the interpreter switches to exponent form
    // when point < -3 or point > 16.
    const int point = exponent + 1;

    std::string out = negative ? "-" : "";
    if (point < -3 || point > 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point), std::string::npos);
    }
    return out;
}

namespace {

bool plain_char(char ch, char quote) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7F && ch != quote && ch != '\\';
}

void append_quoted(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Most texts need neither escapes nor the other quote: written as they are.
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return plain_char(c, '\'') && c != '"'; })) {
        out += '\'';
        out.append(bytes);
        out += '\'';
        return;
    }
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const char quote = has_single && bytes.find('"') == std::string_view::npos ? '"' : '\'';
    out += quote;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = i;
        while (run < bytes.size() && plain_char(bytes[run], quote)) ++run;
        out.append(bytes.substr(i, run - i));
        if (run == bytes.size()) break;
        const char ch = bytes[run];
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        i = run + 1;
    }
    out += quote;
}

}  // namespace

std::string bytes_repr(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2 + 3);
    out += 'b';
    append_quoted(out, bytes);
    return out;
}

void append_ascii_repr(std::string& out, std::string_view text) {
    append_quoted(out, text);
}

}  // namespace korvex::text
