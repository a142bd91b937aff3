// A log line given as literal text and values, each value to be written as the interpreter's
// repr() writes it: the caller's thread only copies the values into the line, and the logger's
// writer thread gives them their text form (render_log_line). A value's text form never holds a
// control character, so escaping the literal text escapes the whole line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/text/repr.h"

namespace korvex::text {

class LogLine {
  public:
    LogLine() = default;
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& text(std::string_view literal) {
        if (!open_text_) return start_text(literal);
        std::uint32_t n;  // the open piece's length, just after its kind byte
        std::memcpy(&n, data_ + open_text_, sizeof n);
        n += static_cast<std::uint32_t>(literal.size());
        std::memcpy(data_ + open_text_, &n, sizeof n);
        std::memcpy(grow(literal.size()), literal.data(), literal.size());
        return *this;
    }
    LogLine& ascii_repr(std::string_view text);  // 'abc'. REQUIRES: ASCII characters only
    LogLine& int_repr(std::int64_t value);
    LogLine& float_repr(double value);
    LogLine& bytes_repr(std::string_view data);  // b'...'

    // The pieces back to back, each a kind byte and its value (a length and the bytes, or the
    // number's eight bytes); literal text given in several calls is one piece.
    std::string_view encoded() const { return {data_, size_}; }

  private:
    LogLine& start_text(std::string_view literal);
    void add(char kind, const void* data, std::size_t size);
    // `n` more bytes at the end, to be written.
    char* grow(std::size_t n) {
        if (size_ + n > capacity_) reserve(size_ + n);
        char* at = data_ + size_;
        size_ += n;
        return at;
    }
    void reserve(std::size_t n);

    // A line is made on the caller's stack; a longer one moves to the heap.
    static constexpr std::size_t kInline = 1024;
    char inline_[kInline];
    std::unique_ptr<char[]> heap_;
    char* data_ = inline_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kInline;
    std::size_t open_text_ = 0;  // 1 + the offset of the last piece when it is literal text
};

// The same pieces given their text form at once, appended to a text: for a line whose writer
// thread would otherwise do all the work of a busy caller (a run of received reports).
class LineText {
  public:
    explicit LineText(std::string& out) : out_(out) {}
    LineText& text(std::string_view literal) {
        out_.append(literal);
        return *this;
    }
    LineText& ascii_repr(std::string_view text) {
        append_ascii_repr(out_, text);
        return *this;
    }
    LineText& int_repr(std::int64_t value) {
        append_int_repr(out_, value);
        return *this;
    }
    LineText& float_repr(double value) {
        append_float_repr(out_, value);
        return *this;
    }
    LineText& bytes_repr(std::string_view data) {
        append_bytes_repr(out_, data);
        return *this;
    }

  private:
    std::string& out_;
};

// Appends the line that `encoded` (LogLine::encoded()) stands for to `out`, with the control
// characters of its literal text escaped (append_escaped) when `escape` is true.
void render_log_line(std::string& out, std::string_view encoded, bool escape);

// The line form of a message: control characters (C0, DEL, C1) as escapes such as \n, \x1b,
// \u0085; everything else unchanged. Appended to `out`.
void append_escaped(std::string& out, std::string_view message);
// True when append_escaped would change the message.
bool has_controls(std::string_view message);

}  // namespace korvex::text
