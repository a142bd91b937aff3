// Cutting received bytes into frames of the shared envelope: 50-byte header, the body whose
// length header bytes 48-49 announce, one end byte. A frame whose end byte is not its channel's
// means the stream is out of step (a length field said more than followed): cutting stops there,
// and the cut fails (kOutOfStep).
// Frames are views into the receive buffer, valid until the buffer is next written.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "core/failure/result.h"
#include "core/wire/builders.h"
#include "core/wire/frame.h"

namespace korvex::net {

// First bytes that accept a frame for delivery.
using HeadSet = std::bitset<256>;

struct FrameRef {
    const unsigned char* data;
    std::size_t size;
    bool heartbeat;  // heads 0x13 (trade and futures quotes) and 0xA3 (stock quotes)
};

inline bool is_heartbeat(unsigned char head) {
    return head == static_cast<unsigned char>(wire::kHeadAlive) ||
           head == static_cast<unsigned char>(wire::stock::kHeadAlive);
}

// The end byte of the channel whose heartbeat frame is `probe`: 0x0A after the trade and
// futures-quote heartbeat (head 0x13), 0xAA after the stock-quote one (head 0xA3); none when
// `probe` is neither.
inline std::optional<unsigned char> channel_end(std::string_view probe) {
    if (probe.empty()) return std::nullopt;
    const auto head = static_cast<unsigned char>(probe[0]);
    if (head == static_cast<unsigned char>(wire::kHeadAlive))
        return static_cast<unsigned char>(wire::kEnd);
    if (head == static_cast<unsigned char>(wire::stock::kHeadAlive))
        return static_cast<unsigned char>(wire::stock::kEnd);
    return std::nullopt;
}

struct Cut {
    std::size_t used = 0;  // bytes of the frames cut
    // kOutOfStep when the whole frame at `used` does not end with the channel's end byte: the
    // text says what was found where, counting the stream's bytes as cut_frames was told.
    Result<void> ended;
};

// The failure of a frame at stream byte `at` whose body of `body` bytes is followed by `found`
// instead of `end`.
[[gnu::cold, gnu::noinline]] inline Failure out_of_step(unsigned char head, std::size_t body,
                                                        unsigned char found, std::uint64_t at,
                                                        unsigned char end) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "frames out of step: byte %llu is 0x%02x, not the end byte 0x%02x of the frame "
                  "of code 0x%02x at byte %llu (body length %zu)",
                  static_cast<unsigned long long>(at + wire::kHeaderLength + body), found, end,
                  head, static_cast<unsigned long long>(at), body);
    return {FailureKind::kOutOfStep, text};
}

// Cuts every whole frame of [data, data + size) into `out` (heartbeats and accepted heads;
// others are skipped). With `end`, a frame whose last byte differs from it stops the cut; it is
// neither delivered nor consumed, and the cut fails (kOutOfStep). Without, the end byte is not
// examined. `at`: the stream's count of bytes before `data`, for the failure's text.
inline Cut cut_frames(const unsigned char* data, std::size_t size, const HeadSet& accept,
                      std::optional<unsigned char> end, std::vector<FrameRef>& out,
                      std::uint64_t at = 0) {
    constexpr std::size_t kMin = wire::kHeaderLength + wire::kEndLength;
    Cut cut;
    while (size - cut.used >= kMin) {
        const unsigned char* p = data + cut.used;
        const std::size_t body = wire::body_length(p);
        const std::size_t length = kMin + body;
        if (size - cut.used < length) break;
        if (end && p[length - 1] != *end) {
            cut.ended = out_of_step(p[0], body, p[length - 1], at + cut.used, *end);
            break;
        }
        const bool heartbeat = is_heartbeat(p[0]);
        if (heartbeat || accept[p[0]]) out.push_back({p, length, heartbeat});
        cut.used += length;
    }
    return cut;
}

}  // namespace korvex::net
