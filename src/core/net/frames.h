// Cutting received bytes into frames of the shared envelope: 50-byte header, the body whose
// length header bytes 48-49 announce, one end byte. The end byte is not examined. Frames are
// views into the receive buffer, valid until the buffer is next written.
#pragma once

#include <bitset>
#include <cstddef>
#include <vector>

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

// Cuts every whole frame of [data, data + size) into `out` (heartbeats and accepted heads;
// others are skipped). Returns the number of bytes consumed.
inline std::size_t cut_frames(const unsigned char* data, std::size_t size, const HeadSet& accept,
                              std::vector<FrameRef>& out) {
    constexpr std::size_t kMin = wire::kHeaderLength + wire::kEndLength;
    std::size_t at = 0;
    while (size - at >= kMin) {
        const unsigned char* p = data + at;
        const std::size_t length = kMin + wire::body_length(p);
        if (size - at < length) break;
        const bool heartbeat = is_heartbeat(p[0]);
        if (heartbeat || accept[p[0]]) out.push_back({p, length, heartbeat});
        at += length;
    }
    return at;
}

}  // namespace korvex::net
