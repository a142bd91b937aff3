// A native receiver of a session's frames, for client modules written in C++: registered on a
// `Linkwell` as a capsule named kFrameSinkCapsule that points to a FrameSink, it gets the
// accepted frames of each received batch in one call instead of one `on_message` call per frame.
// Plain C layout, so modules built apart agree on it.
#pragma once

#include <cstddef>

extern "C" {

struct KorvexFrameView {
    const unsigned char* data;  // header, body and end byte
    std::size_t size;
};

struct KorvexFrameSink {
    void* context;
    // Called on the receive thread with the interpreter lock held, once per run of accepted
    // frames in arrival order; the views live only during the call. Returns 0, or -1 with a
    // Python exception set, which the session routes to `on_error` like an `on_message` error.
    int (*deliver)(void* context, const KorvexFrameView* frames, std::size_t count);
};

}  // extern "C"

namespace korvex::net {
// The capsule keeps the sink (and its context) alive while the session holds it.
inline constexpr const char* kFrameSinkCapsule = "korvex.core.linkwell.FrameSink";
}  // namespace korvex::net
