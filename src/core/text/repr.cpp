/*
 * Writes integers, doubles and byte strings the way the interpreter's repr() does. Each
 * string-returning form wraps its append form. append_float_repr takes the shortest scientific
 * digits from to_chars and places the decimal point again. The byte forms share append_quoted,
 * which escapes through a byte table and picks the quote.
 */
#include "core/text/repr.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace korvex::text {

std::string int_repr(std::int64_t value) {
    std::string out;
    append_int_repr(out, value);
    return out;
}

std::string float_repr(double value) {
    std::string out;
    append_float_repr(out, value);
    return out;
}

std::string bytes_repr(std::string_view bytes) {
    std::string out;
    append_bytes_repr(out, bytes);
    return out;
}

void append_int_repr(std::string& out, std::int64_t value) {
    char buf[24];
    // Twenty-four bytes hold any int64, whose longest text, the minimum, is 20 characters.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void append_float_repr(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx.
    char sci[40];
    const char* end =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* mark = static_cast<const char*>(std::memchr(sci, 'e', end - sci));
    const bool negative = sci[0] == '-';
    char digits[24];
    std::size_t n = 0;
    // The mantissa digits before the 'e' are gathered without sign or point; "-1.25e+02" gives
    // 125.
    for (const char* c = sci + (negative ? 1 : 0); c < mark; ++c)
        if (*c != '.') digits[n++] = *c;
    int exponent = 0;
    // from_chars takes a leading '-' but not a '+', so a '+' after the 'e' is stepped over.
    std::from_chars(mark + (mark[1] == '+' ? 2 : 1), end, exponent);
    const std::string_view all(digits, n);
    // The decimal point sits after `point` digits; the interpreter switches to exponent form
    // when point < -3 or point > 16.
    const int point = exponent + 1;

    if (negative) out += '-';
    // 1e16 has exponent 16 and point 17, so it is written 1e+16.
    if (point < -3 || point > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(all.substr(1));
        }
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        // One-digit exponents get a leading zero, as in e-05.
        if (magnitude < 10) out += '0';
        append_int_repr(out, magnitude);
    } else if (point <= 0) {
        // 0.00012 has digits 12, exponent -4 and point -3, which gives "0.", three zeros, then
        // "12".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(all);
    } else if (static_cast<std::size_t>(point) >= n) {
        // Whole values: 100.0 has digits "1" and point 3, which gives "1", then "00", then ".0".
        out.append(all);
        out.append(static_cast<std::size_t>(point) - n, '0');
        out += ".0";
    } else {
        // 1234.5 has digits 12345 and point 4, split as "1234", ".", "5".
        out.append(all.substr(0, static_cast<std::size_t>(point)));
        out += '.';
        out.append(all.substr(static_cast<std::size_t>(point)));
    }
}

namespace {

// What each byte becomes between single quotes: 0 as it is, else the letter after its
// backslash ('x': \xhh).
constexpr auto kEscapes = [] {
    struct Table {
        char of[256];
    } t{};
    // The quotes are not in the table; append_quoted handles them, because which one needs
    // escaping depends on the quote chosen.
    for (int c = 0; c < 256; ++c) t.of[c] = c >= 0x20 && c < 0x7F ? 0 : 'x';
    t.of[static_cast<unsigned char>('\t')] = 't';
    t.of[static_cast<unsigned char>('\n')] = 'n';
    t.of[static_cast<unsigned char>('\r')] = 'r';
    t.of[static_cast<unsigned char>('\\')] = '\\';
    return t;
}();

void append_quoted(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t plain = 0;  // the leading bytes that need no escape and are no quote
    // Finds the leading run that can be copied as it is; a text with no escape and no quote at all
    // takes the early return.
    while (plain < bytes.size() && !kEscapes.of[static_cast<unsigned char>(bytes[plain])] &&
           bytes[plain] != '\'' && bytes[plain] != '"')
        ++plain;
    if (plain == bytes.size()) {  // most texts: written as they are
        out += '\'';
        out.append(bytes);
        out += '\'';
        return;
    }
    const bool single = bytes.find('\'') != std::string_view::npos;
    // it's is written "it's", unescaped between double quotes. With both quotes present, single
    // quotes are used and the single quote inside is escaped.
    const char quote = single && bytes.find('"') == std::string_view::npos ? '"' : '\'';
    const std::size_t start = out.size();
    // Sizes the buffer for the worst case, four characters per remaining byte plus two quotes; the
    // final resize trims it.
    out.resize(start + 2 + plain + 4 * (bytes.size() - plain));  // at most \xhh a byte
    char* p = out.data() + start;
    *p++ = quote;
    std::memcpy(p, bytes.data(), plain);
    p += plain;
    for (const char ch : bytes.substr(plain)) {
        const auto c = static_cast<unsigned char>(ch);
        // Only the chosen quote is escaped; the other quote stays as it is.
        const char escape = ch == quote ? quote : kEscapes.of[c];
        if (!escape) {
            *p++ = ch;
            continue;
        }
        *p++ = '\\';
        *p++ = escape;
        if (escape == 'x') {
            *p++ = kHex[c >> 4];
            *p++ = kHex[c & 0xF];
        }
    }
    *p++ = quote;
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

void append_bytes_repr(std::string& out, std::string_view bytes) {
    out += 'b';
    append_quoted(out, bytes);
}

void append_ascii_repr(std::string& out, std::string_view text) {
    append_quoted(out, text);
}

}  // namespace korvex::text
