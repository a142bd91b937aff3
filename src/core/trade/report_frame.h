// Received frames of the order channel, read in place: a 50-byte header (code at 0, sequence
// number at 10-19, function at 20-22, return code at 26-32, encode flag at 33), the body and one
// end byte. A body sent with encode flag "1" is bit-rotated on the wire and is read restored.
// A run of frames is read into reports without the interpreter lock; the client then walks them
// in arrival order with the lock held, decoding text and calling back. Fields are views, never
// decoded or stripped.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/result.h"

namespace korvex::trade {

struct ReportHeader {
    char head;
    std::string_view seq;          // 10 bytes; an acknowledgement's prefix is its first 5
    std::string_view function;     // 3 bytes: "300", "301", "200"
    std::string_view return_code;  // 7 bytes
    std::string_view encode;       // 1 byte; "1": the body is transformed
};

// The header of `frame`; kBadMessage when the frame is shorter than a header.
Result<ReportHeader> read_header(std::string_view frame);

// The length of the connection prefix that an acknowledgement carries in its sequence field.
inline constexpr std::size_t kPrefixLength = 5;

struct Report {
    enum class Kind { kAcknowledgement, kMessage, kFailed, kOther };
    Kind kind = Kind::kOther;
    ReportHeader header{};  // views into the frame (not for kFailed)
    std::string_view body;  // kMessage: from the header up to, not including, the last byte
    Result<void> read;      // kFailed: why the frame could not be read
};

// Reads runs of frames into reports. The views point into the frames and into the batch's own
// store of restored bodies: valid while the frames live and until the next read.
class ReportBatch {
  public:
    void read(std::span<const std::string_view> frames);
    const std::vector<Report>& reports() const { return reports_; }

  private:
    std::vector<Report> reports_;
    std::string restored_;  // the transformed bodies of the run, restored, back to back
};

}  // namespace korvex::trade
