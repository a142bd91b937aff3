#include "core/trade/report_frame.h"

#include <stdexcept>

#include "core/text/shift.h"
#include "core/wire/frame.h"

namespace korvex::trade {

ReportHeader read_header(std::string_view frame) {
    if (frame.size() < wire::kHeaderLength)
        throw std::invalid_argument("frame of " + std::to_string(frame.size()) +
                                    " bytes is shorter than its 50-byte header");
    return {frame[0], frame.substr(10, 10), frame.substr(20, 3), frame.substr(26, 7),
            frame.substr(33, 1)};
}

std::string report_body(std::string_view frame, const ReportHeader& h) {
    const std::size_t n = wire::kHeaderLength;
    if (frame.size() <= n) return {};  // no byte left for a body once the last is dropped
    if (h.encode != "1") return std::string(frame.substr(n, frame.size() - n - 1));
    const std::string plain = text::shift_right(n, frame);
    return plain.substr(n, plain.size() - n - 1);
}

}  // namespace korvex::trade
