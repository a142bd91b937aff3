// Frame cutting: whatever arrives, every cut lies inside the bytes consumed, frames follow one
// another without gap or overlap, each is as long as its header says and (when an end byte is
// expected) ends with it; cutting stops at the first whole frame that ends otherwise, what is
// left holds no whole frame when none did; and cutting the same bytes in two deliveries gives
// the same frames and the same stop.
#include <optional>

#include "fuzz_check.h"

using korvex::net::Cut;
using korvex::net::cut_frames;
using korvex::net::FrameRef;
using korvex::net::HeadSet;

namespace {

constexpr std::size_t kMin = korvex::wire::kHeaderLength + korvex::wire::kEndLength;

bool holds_whole_frame(const std::uint8_t* p, std::size_t n) {
    return n >= kMin && n >= kMin + korvex::wire::body_length(p);
}

// The same stop: both cut to the end, or both failed at the same byte of the stream.
bool same(const korvex::Result<void>& a, const korvex::Result<void>& b) {
    if (a.ok() || b.ok()) return a.ok() && b.ok();
    return a.failure().kind == b.failure().kind && a.failure().text == b.failure().text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte chooses which heads are accepted, the end byte expected (none, 0x0A or
    // 0xAA) and where a second delivery starts.
    const std::uint8_t choice = data[0];
    data += 1;
    size -= 1;
    HeadSet accept;
    for (int h = 0; h < 256; ++h) accept[h] = ((h + choice) & 3) != 0;
    const std::optional<unsigned char> ends[] = {std::nullopt, 0x0A, 0xAA, 0x0A};
    const std::optional<unsigned char> end = ends[choice >> 6];

    std::vector<FrameRef> frames;
    const Cut cut = cut_frames(data, size, accept, end, frames);
    const std::size_t used = cut.used;
    FUZZ_CHECK(used <= size);
    if (!cut.ended.ok()) {
        const std::uint8_t* p = data + used;
        FUZZ_CHECK(end && holds_whole_frame(p, size - used));
        const std::size_t body = korvex::wire::body_length(p);
        FUZZ_CHECK(p[kMin + body - 1] != *end);
        FUZZ_CHECK(cut.ended.failure().kind == korvex::FailureKind::kOutOfStep);
        FUZZ_CHECK(cut.ended.failure().text ==
                   korvex::net::out_of_step(p[0], body, p[kMin + body - 1], used, *end).text);
    } else {
        FUZZ_CHECK(!holds_whole_frame(data + used, size - used));
    }

    const std::uint8_t* next = data;
    for (const FrameRef& f : frames) {
        FUZZ_CHECK(f.data >= next && f.data < data + used);
        FUZZ_CHECK(f.size <= static_cast<std::size_t>(data + used - f.data));
        FUZZ_CHECK(f.size == kMin + korvex::wire::body_length(f.data));
        FUZZ_CHECK(!end || f.data[f.size - 1] == *end);
        FUZZ_CHECK(f.heartbeat == korvex::net::is_heartbeat(f.data[0]));
        FUZZ_CHECK(f.heartbeat || accept[f.data[0]]);
        next = f.data + f.size;
    }

    // With every head accepted, the frames tile the consumed bytes exactly.
    std::vector<FrameRef> tiles;
    const Cut all = cut_frames(data, size, fuzz::all_heads(), end, tiles);
    FUZZ_CHECK(all.used == used && same(all.ended, cut.ended));
    next = data;
    for (const FrameRef& f : tiles) {
        FUZZ_CHECK(f.data == next);
        next = f.data + f.size;
    }
    FUZZ_CHECK(next == data + used);

    // The same bytes in two deliveries: the first cut, then the rest with what it left (unless
    // the first already stopped at a frame that ends wrongly, as the whole cut must have).
    const std::size_t split = size * choice / 255;
    std::vector<FrameRef> again;
    const Cut first = cut_frames(data, split, accept, end, again);
    FUZZ_CHECK(first.used <= split);
    if (!first.ended.ok()) {
        FUZZ_CHECK(first.used == used && same(first.ended, cut.ended));
    } else {
        const Cut second =
            cut_frames(data + first.used, size - first.used, accept, end, again, first.used);
        FUZZ_CHECK(first.used + second.used == used && same(second.ended, cut.ended));
    }
    FUZZ_CHECK(again.size() == frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        FUZZ_CHECK(again[i].data == frames[i].data && again[i].size == frames[i].size);
    return 0;
}
