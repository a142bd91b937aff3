// The foreign futures quote client's received frames: reply packages fill one holder per kind and
// an end package queues them, push packages reach the application's callbacks block by block, and
// one bad block or package never costs the others (quote_inbound.h). Runs where frames are handed
// over (the session's receive thread, or the caller of _linkwell_on_message) with the interpreter
// lock held.
#include <memory>
#include <optional>

#include "core/quote/foreign.h"
#include "core/sync/no_destructor.h"
#include "py/support/client/callback.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/attrs.h"
#include "py/support/quote/awaited_reply.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/records/foreign_records.h"
#include "py/support/session/frame_receiver.h"

namespace korvex::py::orvane {

namespace kf = korvex::quote::foreign;

namespace {

// The names of the client's kinds ("<key>_temp", "<key>_queue").
sync::NoDestructor<KindNames> names;

void make_names(nb::module_ m) {
    make_kind_names(*names, m, kf::kKinds, "");
}

// The records of one package share its contract, made when the first is built.
class PackageRecords {
  public:
    PackageRecords(const kf::Reader& reader, const kf::Package& p)
        : reader_(reader), contract_(reader.contract(p), names->module_dict) {}

    // The record of `block`, as its class, named now, makes it from the package's contract and
    // the block's received fields; nothing once the failure of a record that could not be built
    // has been told.
    std::optional<nb::object> build(nb::handle self, const kf::Block& block) {
        return made_or_failed(self, [&] {
            return new_foreign_record(module_class(names->module_dict, names->record[block.kind]),
                                      names->constructors[block.kind], block.kind, contract_, block,
                                      reader_.values(block));
        });
    }

  private:
    const kf::Reader& reader_;
    PackageContract contract_;
};

// Hands `record` of kind `k` to the query that waits for its contract, through the kind's queue;
// a record no waiting query asked for is let go. A query that stopped waiting while the put
// waited for the queue's lock finds nothing: the queue is emptied again.
void reply_to_query(nb::handle self, kf::AwaitedReplies& awaited, int k, nb::handle record) {
    if (!awaited.waiting(k)) return;
    bool asked = false;
    try {
        asked = hand_over(awaited, k, record);
    } catch (nb::python_error& e) {
        message_failed(self, e);
    }
    if (!asked) return;
    put_reply(self, names->queue[k], record);
    if (!still_awaited(awaited, k, record)) empty_queue(get_attr(self, names->queue[k]));
}

// An end package: every held record goes to the query that waits for it, in kind order, and
// the holders are emptied.
void complete_reply(nb::handle self) {
    std::shared_ptr<kf::AwaitedReplies> awaited;
    for (std::size_t k = 0; k < kf::kKindCount; ++k) {
        nb::object held = get_attr(self, names->temp[k]);
        if (held.is_none()) continue;
        if (!awaited) awaited = awaited_replies(self);
        reply_to_query(self, *awaited, static_cast<int>(k), held);
        set_attr(self, names->temp[k], nb::none());
    }
}

// A reply's data package: the record of each kind block replaces its kind's holder.
void hold_reply(nb::handle self, const kf::Reader& reader, const kf::Package& p) {
    PackageRecords records(reader, p);
    for (std::size_t i = 0; i < p.block_count; ++i) {
        const kf::Block& block = reader.blocks()[p.first_block + i];
        if (block.kind < 0) continue;
        if (auto record = records.build(self, block))
            set_attr(self, names->temp[block.kind], *record);
    }
}

// A push package: each kind block whose callback is set is built and passed to it, in order.
// Returns false once the client was closed by a callback.
bool dispatch_push(nb::handle self, ClientAttrs& reads, const kf::Reader& reader,
                   const kf::Package& p) {
    PackageRecords records(reader, p);
    for (std::size_t i = 0; i < p.block_count; ++i) {
        const kf::Block& block = reader.blocks()[p.first_block + i];
        if (block.kind < 0) continue;
        if (i > 0 && !reads.enabled()) return false;
        nb::object callback = reads.callback(names->callback[block.kind]);
        if (callback.is_none()) continue;
        if (auto record = records.build(self, block))
            route_callback(package_route(self), callback, *record);
    }
    return true;
}

// Hands the read frames over in arrival order. Nothing is handed over once the client closed.
void dispatch(nb::handle self, const kf::Reader& reader) {
    using Frame = kf::Frame;
    ClientAttrs reads(self);
    dispatch_frames<Frame>(self, reads, reader.frames(), &Frame::package_count,
                           [&](const Frame& frame, std::size_t i) {
                               const kf::Package& p = reader.packages()[frame.first_package + i];
                               if (!p.read.ok())
                                   message_failed(self, p.read.failure().text);
                               else if (frame.type == Frame::Type::kPush)
                                   return dispatch_push(self, reads, reader, p);
                               else if (p.end)
                                   complete_reply(self);
                               else
                                   hold_reply(self, reader, p);
                               return true;
                           });
}

}  // namespace

constinit const KindInbound inbound{names, make_names, &read_message<kf::Reader, dispatch>,
                                    &attach_dispatch<kf::Reader, dispatch>};

}  // namespace korvex::py::orvane
