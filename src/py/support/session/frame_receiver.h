// The native receiver of a client's session: the session hands each run of accepted frames to
// it in one call; the frames are read by the client's batch reader without the interpreter
// lock, then dispatched with it. The session holds the receiver; the receiver holds only a weak
// reference to the client, so a client that is gone receives nothing.
// deliver_frames runs on the session's receive thread, called with the interpreter lock held;
// it releases the lock while the batch reader reads the run. The whole path of a received frame
// is told in the README ("Four paths through the code").
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/frame_sink.h"
#include "core/sync/no_destructor.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interpreter_lock.h"

namespace korvex::py {

namespace nb = nanobind;

using DeliverFrames = int (*)(void* context, const KorvexFrameView* frames, std::size_t count);

// Registers `deliver` on `session` (a Linkwell) with a weak reference to `client` as context.
void attach_frame_sink(nb::handle client, nb::handle session, DeliverFrames deliver);

// The client of a receiver's context, or none once it is gone.
nb::object sink_client(void* context);

// The batch of one delivery. Deliveries on one thread reuse the buffers of the last one, and a
// delivery that starts inside a callback of another (a frame fed to _linkwell_on_message) gets
// a batch of its own, so the records the outer one is handing over stay as they were.
template <class Batch>
class DeliveryBatch {
  public:
    DeliveryBatch() : level_(depth()) {
        if (pool().size() == level_) pool().push_back(std::make_unique<Batch>());
        ++depth();
    }
    ~DeliveryBatch() { --depth(); }
    DeliveryBatch(const DeliveryBatch&) = delete;
    DeliveryBatch& operator=(const DeliveryBatch&) = delete;

    Batch& get() const { return *pool()[level_]; }

  private:
    static std::vector<std::unique_ptr<Batch>>& pool() {
        KORVEX_THREAD_LOCALS_BEGIN
        thread_local std::vector<std::unique_ptr<Batch>> batches;  // one per nesting level
        KORVEX_THREAD_LOCALS_END
        return batches;
    }
    static std::size_t& depth() {
        thread_local std::size_t d = 0;
        return d;
    }
    std::size_t level_;
};

// A DeliverFrames for a Batch (read(span<const string_view>)) and a dispatch of its results.
// A failing dispatch (what telling on_error lets through: a KeyboardInterrupt, SystemExit, or a
// logger that failed) is left to the session to tell.
template <class Batch, void (*Dispatch)(nb::handle client, const Batch& batch)>
int deliver_frames(void* context, const KorvexFrameView* frames, std::size_t count) {
    DeliveryBatch<Batch> delivery;
    Batch& batch = delivery.get();
    KORVEX_THREAD_LOCALS_BEGIN
    thread_local std::vector<std::string_view> raw;  // done with before any callback runs
    KORVEX_THREAD_LOCALS_END
    raw.clear();
    for (std::size_t i = 0; i < count; ++i)
        raw.emplace_back(reinterpret_cast<const char*>(frames[i].data), frames[i].size);
    {
        Unlocked unlocked;
        batch.read(std::span<const std::string_view>(raw));
    }
    nb::object client = sink_client(context);
    if (client.is_none()) return 0;
    try {
        Dispatch(client, batch);
    } catch (...) {
        set_error_from_exception();
        return -1;
    }
    return 0;
}

// Attaches to `session` the receiver that reads each run of frames with a Batch and dispatches
// its results (deliver_frames).
template <class Batch, void (*Dispatch)(nb::handle client, const Batch& batch)>
void attach_dispatch(nb::handle client, nb::handle session) {
    attach_frame_sink(client, session, &deliver_frames<Batch, Dispatch>);
}

// _linkwell_on_message(message) of a client that has a receiver: one frame, as the session
// would hand it over, read and dispatched the same way.
template <class Batch, void (*Dispatch)(nb::handle client, const Batch& batch)>
void read_message(nb::handle client, nb::handle message) {
    const std::string bytes = bytes_of(message, "message");
    const std::string_view frame = bytes;
    DeliveryBatch<Batch> delivery;
    delivery.get().read({&frame, 1});
    Dispatch(client, delivery.get());
}

}  // namespace korvex::py
