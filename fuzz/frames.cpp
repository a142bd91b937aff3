// Frame cutting: whatever arrives, every cut lies inside the bytes consumed, frames follow one
// another without gap or overlap, each is as long as its header says, what is left holds no
// whole frame, and cutting the same bytes in two deliveries gives the same frames.
#include "fuzz_check.h"

using korvex::net::cut_frames;
using korvex::net::FrameRef;
using korvex::net::HeadSet;

namespace {

constexpr std::size_t kMin = korvex::wire::kHeaderLength + korvex::wire::kEndLength;

bool holds_whole_frame(const std::uint8_t* p, std::size_t n) {
    return n >= kMin && n >= kMin + korvex::wire::body_length(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte chooses which heads are accepted and where a second delivery starts.
    const std::uint8_t choice = data[0];
    data += 1;
    size -= 1;
    HeadSet accept;
    for (int h = 0; h < 256; ++h) accept[h] = ((h + choice) & 3) != 0;

    std::vector<FrameRef> frames;
    const std::size_t used = cut_frames(data, size, accept, frames);
    FUZZ_CHECK(used <= size);
    FUZZ_CHECK(!holds_whole_frame(data + used, size - used));

    const std::uint8_t* next = data;
    for (const FrameRef& f : frames) {
        FUZZ_CHECK(f.data >= next && f.data < data + used);
        FUZZ_CHECK(f.size <= static_cast<std::size_t>(data + used - f.data));
        FUZZ_CHECK(f.size == kMin + korvex::wire::body_length(f.data));
        FUZZ_CHECK(f.heartbeat == korvex::net::is_heartbeat(f.data[0]));
        FUZZ_CHECK(f.heartbeat || accept[f.data[0]]);
        next = f.data + f.size;
    }

    // With every head accepted, the frames tile the consumed bytes exactly.
    std::vector<FrameRef> tiles;
    FUZZ_CHECK(cut_frames(data, size, fuzz::all_heads(), tiles) == used);
    next = data;
    for (const FrameRef& f : tiles) {
        FUZZ_CHECK(f.data == next);
        next = f.data + f.size;
    }
    FUZZ_CHECK(next == data + used);

    // The same bytes in two deliveries: the first cut, then the rest with what it left.
    const std::size_t split = size * choice / 255;
    std::vector<FrameRef> again;
    const std::size_t first = cut_frames(data, split, accept, again);
    FUZZ_CHECK(first <= split);
    const std::size_t second = cut_frames(data + first, size - first, accept, again);
    FUZZ_CHECK(first + second == used);
    FUZZ_CHECK(again.size() == frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        FUZZ_CHECK(again[i].data == frames[i].data && again[i].size == frames[i].size);
    return 0;
}
