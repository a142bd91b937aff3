/*
 * Reads a run of received frames into Reports. It takes header views, sets the kind from the head
 * byte and, for messages, the body view. Bodies flagged with encode "1" are restored into the
 * batch's own store. Views into that store are set in a second pass, because appending to it can
 * reallocate and would leave earlier views dangling.
 */
#include "core/trade/report_frame.h"

#include "core/text/shift.h"
#include "core/wire/frame.h"

namespace korvex::trade {

namespace {

Failure too_short(std::size_t size) {
    return {FailureKind::kBadMessage,
            "frame of " + std::to_string(size) + " bytes is shorter than its 50-byte header"};
}

}  // namespace

Result<ReportHeader> read_header(std::string_view frame) {
    if (frame.size() < wire::kHeaderLength) return too_short(frame.size());
    // The head byte is byte 0, followed by the sequence, function, return code and encode-flag
    // views at their fixed offsets.
    return ReportHeader{frame[0], frame.substr(10, 10), frame.substr(20, 3), frame.substr(26, 7),
                        frame.substr(33, 1)};
}

void ReportBatch::read(std::span<const std::string_view> frames) {
    reports_.clear();
    restored_.clear();
    // Restored bodies are placed first as offsets, then as views once the store stops growing.
    std::vector<std::size_t> restored_at(frames.size(), std::string::npos);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string_view frame = frames[i];
        Report& r = reports_.emplace_back();
        Result<ReportHeader> header = read_header(frame);
        if (!header.ok()) {
            r.kind = Report::Kind::kFailed;
            // A failed frame still keeps its slot, so report indices match frame indices.
            r.read = std::move(header).failure();
            continue;
        }
        r.header = header.value();
        if (r.header.head == wire::kHeadConnected) {
            r.kind = Report::Kind::kAcknowledgement;
        } else if (r.header.head == wire::kHeadVipMsg) {
            r.kind = Report::Kind::kMessage;
            const std::size_t n = wire::kHeaderLength;
            // No byte is left for a body once the last is dropped.
            r.body = frame.size() <= n ? std::string_view() : frame.substr(n, frame.size() - n - 1);
            if (r.header.encode == "1" && !r.body.empty()) {
                restored_at[i] = restored_.size();
                // The offset is recorded before appending, so it points at this body's start in
                // restored_.
                text::append_shifted_right(r.body, restored_);
            }
        }
    }
    // Each view takes its length from the frame body, so this relies on the restored text being as
    // long as the original.
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (restored_at[i] != std::string::npos)
            reports_[i].body =
                std::string_view(restored_).substr(restored_at[i], reports_[i].body.size());
}

}  // namespace korvex::trade
