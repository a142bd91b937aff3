// Received frames of the domestic order channel, read in place: a 50-byte header (code at 0,
// sequence number at 10-19, function at 20-22, return code at 26-32, encode flag at 33), the
// body and one end byte. A body sent with encode flag "1" is bit-rotated on the wire; body()
// gives it restored. Fields are views into the frame, never decoded or stripped.
#pragma once

#include <string>
#include <string_view>

namespace korvex::trade {

struct ReportHeader {
    char head;
    std::string_view seq;          // 10 bytes; an acknowledgement's prefix is its first 5
    std::string_view function;     // 3 bytes: "300", "301", "200"
    std::string_view return_code;  // 7 bytes
    std::string_view encode;       // 1 byte; "1": the body is transformed
};

// The header of `frame`. Throws std::invalid_argument when the frame is shorter than a header.
ReportHeader read_header(std::string_view frame);

// The body of `frame` (from the header up to, not including, the last byte), restored when
// the header's encode flag is "1".
std::string report_body(std::string_view frame, const ReportHeader& h);

// The length of the connection prefix that an acknowledgement carries in its sequence field.
inline constexpr std::size_t kPrefixLength = 5;

}  // namespace korvex::trade
