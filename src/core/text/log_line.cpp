#include "core/text/log_line.h"

#include <algorithm>
#include <cstring>

#include "core/text/repr.h"

namespace korvex::text {

namespace {

enum Kind : char { kText, kAscii, kInt, kFloat, kBytes };

using Size = std::uint32_t;

// Bytes that may start a control character: C0, DEL, and 0xC2, the first byte of a C1 one.
constexpr auto kMayControl = [] {
    struct Table {
        bool of[256];
    } t{};
    for (int c = 0; c < 0x20; ++c) t.of[c] = true;
    t.of[0x7F] = t.of[0xC2] = true;
    return t;
}();

// Whether one of the eight bytes of `word` is below 0x20, 0x7F, or 0x80 or above: only those
// may start a control character.
constexpr bool may_hold_control(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const std::uint64_t del = word ^ (kOnes * 0x7F);  // a 0x7F byte becomes 0
    return (((word - kOnes * 0x20) | (del - kOnes)) & kHigh) != 0 || (word & kHigh) != 0;
}

// The position of the first control character of `s` from `from` on, or its size; a C1
// character (U+0080..U+009F) is two bytes, 0xC2 and 0x80..0x9F. Runs of eight bytes of which
// none may start one are passed over at once.
std::size_t next_control(std::string_view s, std::size_t from) {
    std::size_t i = from;
    for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if (may_hold_control(word)) break;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!kMayControl.of[c]) continue;
        if (c != 0xC2) return i;
        if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return i;
    }
    return s.size();
}

template <class T>
T read(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

void LogLine::reserve(std::size_t n) {
    const std::size_t capacity = std::max(n, 2 * capacity_);
    auto heap = std::make_unique<char[]>(capacity);
    std::memcpy(heap.get(), data_, size_);
    heap_ = std::move(heap);
    data_ = heap_.get();
    capacity_ = capacity;
}

void LogLine::add(char kind, const void* data, std::size_t size) {
    const bool sized = kind != kInt && kind != kFloat;
    char* p = grow(1 + (sized ? sizeof(Size) : 0) + size);
    *p++ = kind;
    if (sized) {
        const auto n = static_cast<Size>(size);
        std::memcpy(p, &n, sizeof n);
        p += sizeof n;
    }
    std::memcpy(p, data, size);
}

LogLine& LogLine::start_text(std::string_view literal) {
    open_text_ = size_ + 1;
    add(kText, literal.data(), literal.size());
    return *this;
}

LogLine& LogLine::ascii_repr(std::string_view text) {
    open_text_ = 0;
    add(kAscii, text.data(), text.size());
    return *this;
}

LogLine& LogLine::int_repr(std::int64_t value) {
    open_text_ = 0;
    add(kInt, &value, sizeof value);
    return *this;
}

LogLine& LogLine::float_repr(double value) {
    open_text_ = 0;
    add(kFloat, &value, sizeof value);
    return *this;
}

LogLine& LogLine::bytes_repr(std::string_view data) {
    open_text_ = 0;
    add(kBytes, data.data(), data.size());
    return *this;
}

void render_log_line(std::string& out, std::string_view encoded, bool escape) {
    for (std::size_t at = 0; at < encoded.size();) {
        const char kind = encoded[at++];
        if (kind == kInt || kind == kFloat) {
            if (kind == kInt)
                append_int_repr(out, read<std::int64_t>(encoded.data() + at));
            else
                append_float_repr(out, read<double>(encoded.data() + at));
            at += 8;
            continue;
        }
        const Size n = read<Size>(encoded.data() + at);
        const std::string_view value = encoded.substr(at + sizeof n, n);
        at += sizeof n + n;
        if (kind == kAscii) {
            append_ascii_repr(out, value);
        } else if (kind == kBytes) {
            append_bytes_repr(out, value);
        } else if (escape) {
            append_escaped(out, value);
        } else {
            out.append(value);
        }
    }
}

bool has_controls(std::string_view message) {
    return next_control(message, 0) < message.size();
}

void append_escaped(std::string& out, std::string_view message) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t plain = 0;  // start of the run not yet appended
    for (std::size_t i = next_control(message, 0); i < message.size();
         i = next_control(message, plain)) {
        out.append(message.substr(plain, i - plain));
        const auto c = static_cast<unsigned char>(message[i]);
        if (c == 0xC2) {
            const auto code = static_cast<unsigned char>(message[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        plain = i + 1;
    }
    out.append(message.substr(plain));
}

}  // namespace korvex::text
