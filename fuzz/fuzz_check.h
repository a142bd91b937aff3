// What every fuzz target shares: a failed invariant aborts with its text (libFuzzer keeps the
// input as a crash), a view is checked to lie inside the input, and received bytes are cut into
// frames the way a session's receive loop cuts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/net/frames.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, what);
    std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::fuzz::fail(#cond, __FILE__, __LINE__))

// An empty view, or one wholly within [data, data + size).
inline bool inside(std::string_view v, const std::uint8_t* data, std::size_t size) {
    if (v.empty()) return true;
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    return p >= data && v.size() <= size && p <= data + size - v.size();
}

// Every whole frame of the input whose head `accept` takes (heartbeats too), as views; the end
// byte is left unexamined, so the parsers see any.
inline std::vector<std::string_view> frames_of(const std::uint8_t* data, std::size_t size,
                                               const korvex::net::HeadSet& accept) {
    std::vector<korvex::net::FrameRef> refs;
    korvex::net::cut_frames(data, size, accept, std::nullopt, refs);
    std::vector<std::string_view> out;
    for (const auto& r : refs)
        if (!r.heartbeat) out.emplace_back(reinterpret_cast<const char*>(r.data), r.size);
    return out;
}

inline korvex::net::HeadSet all_heads() {
    return korvex::net::HeadSet().set();
}

}  // namespace fuzz
