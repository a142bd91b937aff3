#include "core/quote/stock_batch.h"

#include "core/wire/frame.h"

namespace korvex::quote::stock {

namespace {

constexpr std::string_view kReplyCodes[kReplyCount][2] = {
    {"1", ""}, {"22", ""}, {"6", "27"}, {"12", "32"}, {"10", "33"}};
constexpr std::string_view kPushCodes[kPushCount] = {"1", "22", "6", "27", "10", "33", "12", "32"};

// The bytes a body's walk stops at: a column's end (0x01), a package's end ('|'), and the lead
// byte of a double-byte character.
constexpr auto kStops = [] {
    struct Table {
        bool at[256];
    } t{};
    t.at[0x01] = t.at[static_cast<unsigned char>('|')] = true;
    for (int c = 0x80; c < 0x100; ++c) t.at[c] = true;
    return t;
}();

}  // namespace

int reply_of(std::string_view code) {
    if (code.empty()) return -1;
    for (int i = 0; i < kReplyCount; ++i)
        if (code == kReplyCodes[i][0] || code == kReplyCodes[i][1]) return i;
    return -1;
}

int push_of(std::string_view code) {
    if (code.empty() || code.size() > 2) return -1;  // the codes are one or two digits
    for (int i = 0; i < kPushCount; ++i)
        if (code.size() == kPushCodes[i].size() && code[0] == kPushCodes[i][0] &&
            code.back() == kPushCodes[i].back())
            return i;
    return -1;
}

void StockBatch::read(std::span<const std::string_view> raw) {
    frames_.clear();
    packages_.clear();
    columns_.clear();
    for (std::string_view frame : raw) read_frame(frame);
}

// One package ends: its columns after the code are columns_[first, end()).
void StockBatch::close_package(StockFrame& f, std::string_view code, std::size_t first,
                               bool reply) {
    Package& p = packages_.emplace_back();
    p.first_column = first;
    p.column_count = columns_.size() - first;
    if (reply)
        p.target = reply_of(code);
    else if (p.column_count > 0)  // a push package without data is skipped
        p.target = push_of(code);
    ++f.package_count;
}

void StockBatch::read_frame(std::string_view raw) {
    StockFrame& f = frames_.emplace_back();
    if (raw.size() < wire::kHeaderLength) {
        f.type = StockFrame::Type::kShort;
        return;
    }
    f.body = raw.substr(wire::kHeaderLength, raw.size() - wire::kHeaderLength - 1);
    if (raw[0] == kHeadReply)
        f.type = StockFrame::Type::kReply;
    else if (raw[0] == kHeadReal)
        f.type = StockFrame::Type::kPush;
    const bool reply = f.type == StockFrame::Type::kReply;
    f.first_package = packages_.size();

    // Walks characters: a byte below 0x80 is one, any other byte leads a double-byte one (the
    // only shape the Big5 decoder accepts, so these offsets hold whenever it succeeds).
    const std::string_view b = f.body;
    std::size_t chars = 0, column_start = 0, code_begin = 0, code_end = std::string_view::npos;
    std::size_t first = columns_.size();
    auto end_column = [&](std::size_t byte_pos) {
        if (code_end == std::string_view::npos)
            code_end = byte_pos;
        else
            columns_.push_back({column_start, chars});
        column_start = chars + 1;
    };
    for (std::size_t i = 0; i < b.size();) {
        const std::size_t run = i;  // single-byte characters that end nothing, the bulk of a body
        while (i < b.size() && !kStops.at[static_cast<unsigned char>(b[i])]) ++i;
        chars += i - run;
        if (i == b.size()) break;
        const auto c = static_cast<unsigned char>(b[i]);
        if (c >= 0x80) {
            i += 2;
            ++chars;
            continue;
        }
        if (c == 0x01) {
            end_column(i);
        } else if (c == '|') {
            end_column(i);
            if (f.type != StockFrame::Type::kOther)
                close_package(f, b.substr(code_begin, code_end - code_begin), first, reply);
            else
                columns_.resize(first);
            first = columns_.size();
            code_begin = i + 1;
            code_end = std::string_view::npos;
        }
        ++i;
        ++chars;
    }
    end_column(b.size() < code_begin ? code_begin : b.size());
    if (f.type != StockFrame::Type::kOther)
        close_package(f, b.substr(code_begin, code_end - code_begin), first, reply);
    else
        columns_.resize(first);
    f.chars = chars;
}

}  // namespace korvex::quote::stock
