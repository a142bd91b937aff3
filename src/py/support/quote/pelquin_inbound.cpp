// The domestic futures quote client's received frames: replies complete into one queue per data
// kind, pushes reach the application's callbacks package by package, and one bad package never
// costs the others (quote_inbound.h). Runs where frames are handed over (the session's receive
// thread, or the caller of _linkwell_on_message) with the interpreter lock held.
#include <optional>

#include "core/quote/batch.h"
#include "core/quote/kinds.h"
#include "core/sync/no_destructor.h"
#include "py/support/client/callback.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/attrs.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/records/quote_records.h"
#include "py/support/session/frame_receiver.h"

namespace korvex::py::pelquin {

namespace kq = korvex::quote;

namespace {

// The names of the client's kinds ("i<key>_temp", "i<key>_queue").
sync::NoDestructor<KindNames> names;

void make_names(nb::module_ m) {
    make_kind_names(*names, m, kq::kKinds, "i");
}

// The item's record, as its class, named now, makes it from the list of received fields;
// nothing once the failure of a record that could not be built has been told.
std::optional<nb::object> build(nb::handle self, const kq::BatchReader& batch,
                                const kq::Item& item) {
    return made_or_failed(self, [&] {
        return new_quote_record(module_class(names->module_dict, names->record[item.kind]),
                                names->constructors[item.kind], kq::kKinds[item.kind], item,
                                batch.values(item));
    });
}

// One reply piece: a data piece fills its kind's slot; an end piece queues the slot.
void dispatch_reply(nb::handle self, const kq::BatchReader& batch, const kq::Item& item) {
    if (item.kind < 0) {
        if (!item.read.ok()) message_failed(self, item.read.failure().text);
        return;
    }
    if (!item.end) {
        if (auto record = build(self, batch, item)) set_attr(self, names->temp[item.kind], *record);
        return;
    }
    nb::object record = get_attr(self, names->temp[item.kind]);
    put_reply(self, names->queue[item.kind], record);
    set_attr(self, names->temp[item.kind], nb::none());
}

// One push package: its record goes to the kind's callback, when the application set one.
void dispatch_package(nb::handle self, ClientAttrs& reads, const kq::BatchReader& batch,
                      const kq::Item& item) {
    if (item.kind < 0) {  // an empty package, or one of no kind
        if (!item.read.ok()) message_failed(self, item.read.failure().text);
        return;
    }
    if (item.end) return;
    nb::object callback = reads.callback(names->callback[item.kind]);
    if (callback.is_none()) return;
    if (auto record = build(self, batch, item))
        route_callback(package_route(self), callback, *record);
}

// Hands the read frames over in arrival order. Every package is independent: one that fails
// is told of and the rest are still delivered. Nothing is handed over once the client closed.
void dispatch(nb::handle self, const kq::BatchReader& batch) {
    using Frame = kq::FrameItems;
    ClientAttrs reads(self);
    dispatch_frames<Frame>(self, reads, batch.frames(), &Frame::item_count,
                           [&](const Frame& frame, std::size_t i) {
                               const kq::Item& item = batch.items()[frame.first_item + i];
                               if (frame.type == Frame::Type::kReply)
                                   dispatch_reply(self, batch, item);
                               else
                                   dispatch_package(self, reads, batch, item);
                               return true;
                           });
}

}  // namespace

constinit const KindInbound inbound{names, make_names, &read_message<kq::BatchReader, dispatch>,
                                    &attach_dispatch<kq::BatchReader, dispatch>};

}  // namespace korvex::py::pelquin
