// The receive side of the stock-quote channel, before any Python object exists. A body is Big5
// text: packages separated by "|", columns by 0x01, the first column the feed code. Splitting
// runs on the bytes with Big5 character boundaries, so a double-byte character whose second
// byte is 0x7C is never taken for a separator; every offset is counted in characters too, so the
// client decodes the body once and cuts its columns out of the decoded text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace korvex::quote::stock {

constexpr char kHeadReply = static_cast<char>(0xA7);
constexpr char kHeadReal = static_cast<char>(0xA8);

// The five reply queues, each fed by one or two feed codes.
enum Reply { kBaseData, kOtcBaseData, kTick, kOpenClose, kIndex, kReplyCount };
// The eight push callbacks, each fed by one feed code.
enum Push {
    kPushBase,
    kPushOtcBase,
    kPushTick,
    kPushOtcTick,
    kPushIndex,
    kPushOtcIndex,
    kPushOpenClose,
    kPushOtcOpenClose,
    kPushCount
};

// Queue of a reply feed code, or -1 for a code that no query reads.
int reply_of(std::string_view code);
// Callback slot of a push feed code, or -1.
int push_of(std::string_view code);

struct Column {
    std::size_t begin, end;  // character offsets into the decoded body
};

struct Package {
    int target = -1;  // Reply (reply frame) or Push (push frame) slot; -1: ignored
    std::size_t first_column = 0;
    std::size_t column_count = 0;  // data columns after the feed code
};

struct StockFrame {
    enum class Type { kShort, kOther, kReply, kPush } type = Type::kOther;
    std::string_view body;  // between header and end byte
    std::size_t chars = 0;  // characters of the body if it decodes as Big5
    std::size_t first_package = 0, package_count = 0;
};

// Reads frames (header, body and end byte each); the results point into them.
class StockBatch {
  public:
    void read(std::span<const std::string_view> raw);
    const std::vector<StockFrame>& frames() const { return frames_; }
    std::span<const Package> packages(const StockFrame& f) const {
        return std::span(packages_).subspan(f.first_package, f.package_count);
    }
    std::span<const Column> columns(const Package& p) const {
        return std::span(columns_).subspan(p.first_column, p.column_count);
    }

  private:
    void read_frame(std::string_view raw);
    void close_package(StockFrame& f, std::string_view code, std::size_t first, bool reply);

    std::vector<StockFrame> frames_;
    std::vector<Package> packages_;
    std::vector<Column> columns_;
};

}  // namespace korvex::quote::stock
