// The native receiver of a quote client's session: the session hands each run of accepted frames
// to it in one call; the frames are read by the client's batch reader without the interpreter
// lock, then dispatched with it. The session holds the receiver; the receiver holds only a weak
// reference to the client, so a client that is gone receives nothing.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/frame_sink.h"
#include "py/support/args.h"

namespace korvex::py {

namespace nb = nanobind;

using DeliverFrames = int (*)(void* context, const KorvexFrameView* frames, std::size_t count);

// Registers `deliver` on `session` (a Linkwell) with a weak reference to `client` as context.
void attach_frame_sink(nb::handle client, nb::handle session, DeliverFrames deliver);

// The client of a receiver's context, or none once it is gone.
nb::object sink_client(void* context);

// A DeliverFrames for a Batch (read(span<const string_view>)) and a dispatch of its results.
// A failing dispatch (on_error or the logger raised) is left to the session to report.
template <class Batch, void (*Dispatch)(nb::handle client, const Batch& batch)>
int deliver_frames(void* context, const KorvexFrameView* frames, std::size_t count) {
    thread_local Batch batch;
    thread_local std::vector<std::string_view> raw;
    raw.clear();
    for (std::size_t i = 0; i < count; ++i)
        raw.emplace_back(reinterpret_cast<const char*>(frames[i].data), frames[i].size);
    {
        nb::gil_scoped_release unlocked;
        batch.read(std::span<const std::string_view>(raw));
    }
    nb::object client = sink_client(context);
    if (client.is_none()) return 0;
    try {
        Dispatch(client, batch);
    } catch (nb::python_error& e) {
        e.restore();
        return -1;
    }
    return 0;
}

// _linkwell_on_message(message) of a client that has a receiver: one frame, as the session
// would hand it over, read and dispatched the same way.
template <class Batch, void (*Dispatch)(nb::handle client, const Batch& batch)>
void read_message(nb::handle client, nb::handle message) {
    thread_local Batch batch;
    const std::string bytes = bytes_of(message, "message");
    const std::string_view frame = bytes;
    batch.read({&frame, 1});
    Dispatch(client, batch);
}

}  // namespace korvex::py
