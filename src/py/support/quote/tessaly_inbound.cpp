#include "py/support/quote/tessaly_inbound.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "py/support/client/callback.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/fast/module_class.h"
#include "py/support/fast/stock_columns.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/big5.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/interned.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/session/frame_receiver.h"

namespace korvex::py::tessaly {

namespace ks = korvex::quote::stock;

namespace {

// How the records of one class name are made natively: read when the module loads (its namespace
// then holds the record module's own classes).
struct RecordMaker {
    const ConstructorShortcut* constructor = nullptr;
    const StockColumns* columns = nullptr;
};

// Names made once per process and never released (they outlive the interpreter's teardown).
struct Names {
    PyObject* module_dict = nullptr;
    std::array<PyObject*, ks::kReplyCount> queue{}, reply_record{};
    std::array<PyObject*, ks::kPushCount> callback{}, push_record{};
    std::array<RecordMaker, ks::kReplyCount> reply_maker{};
    std::array<RecordMaker, ks::kPushCount> push_maker{};
};
Names names;

RecordMaker maker_of(PyObject* record) {
    nb::handle cls = module_class(names.module_dict, record);
    return {constructor_shortcut(cls), stock_columns(cls)};
}

// The body as the interpreter's strict Big5 codec decodes it.
nb::object decode(const ks::StockFrame& f) {
    nb::object text = decode_big5(f.body);
    if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())) != f.chars)
        raise_error(PyExc_ValueError, "body characters do not follow the Big5 layout");
    return text;
}

// What cls(data) gives for one package, where `data` is the list of its columns' texts cut out of
// the decoded body: made natively by `maker` when cls is the class it was made for.
nb::object build(nb::handle cls, const RecordMaker& maker, nb::handle text,
                 std::span<const ks::Column> columns) {
    constexpr std::size_t kMostColumns = 32;  // more than any layout has
    const bool native = maker.columns && columns.size() <= kMostColumns;
    return construct(
        native ? maker.constructor : nullptr, cls,
        [&](nb::handle record) {
            std::array<std::size_t, 2 * kMostColumns> bounds;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                bounds[2 * i] = columns[i].begin;
                bounds[2 * i + 1] = columns[i].end;
            }
            if (maker.columns->fill(maker.columns->context, record.ptr(), text.ptr(), bounds.data(),
                                    columns.size()) != 0)
                throw nb::python_error();
        },
        [&] {
            nb::object data = nb::steal(PyList_New(static_cast<Py_ssize_t>(columns.size())));
            if (!data.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                PyObject* s =
                    PyUnicode_Substring(text.ptr(), static_cast<Py_ssize_t>(columns[i].begin),
                                        static_cast<Py_ssize_t>(columns[i].end));
                if (!s) throw nb::python_error();
                PyList_SET_ITEM(data.ptr(), static_cast<Py_ssize_t>(i), s);
            }
            return cls(data);
        });
}

// A reply package queues its record; a push package goes to its callback when one is set.
// A package that fails is told of and the rest of the frame is still delivered; a telling
// that fails leaves the dispatch.
void dispatch_package(nb::handle self, ClientAttrs& reads, const ks::StockBatch& batch, bool reply,
                      const ks::Package& p, nb::handle text) {
    if (p.target < 0) return;
    nb::object callback;
    if (!reply) {
        callback = reads.callback(names.callback[p.target]);
        if (callback.is_none()) return;
    }
    nb::object record;
    try {
        PyObject* name = reply ? names.reply_record[p.target] : names.push_record[p.target];
        const RecordMaker& maker = reply ? names.reply_maker[p.target] : names.push_maker[p.target];
        record = build(module_class(names.module_dict, name), maker, text, batch.columns(p));
        if (reply) {
            put_reply(self, names.queue[p.target], record);
            return;
        }
    } catch (nb::python_error& e) {
        return message_failed(self, e);
    }
    route_callback(package_route(self), callback, record);
}

// Hands the read frames over in arrival order; nothing once the client has been closed.
void dispatch(nb::handle self, const ks::StockBatch& batch) {
    using Type = ks::StockFrame::Type;
    ClientAttrs reads(self);
    for (const ks::StockFrame& f : batch.frames()) {
        if (!reads.enabled()) return;
        if (f.type == Type::kShort) {
            message_failed(self, "unpack requires a buffer of 50 bytes");
            continue;
        }
        const std::optional<nb::object> text = made_or_failed(self, [&] { return decode(f); });
        if (!text) continue;
        if (f.type == Type::kOther) continue;
        bool first = true;  // the frame's check above still holds for its first package
        for (const ks::Package& p : batch.packages(f)) {
            if (!first && !reads.enabled()) return;
            first = false;
            dispatch_package(self, reads, batch, f.type == Type::kReply, p, *text);
        }
    }
}

}  // namespace

void make_names(nb::module_ m, const TargetNames& targets) {
    names.module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    for (int i = 0; i < ks::kReplyCount; ++i) {
        names.queue[i] = intern_forever(targets.queues[i]);
        names.reply_record[i] = intern_forever(targets.reply_records[i]);
        names.reply_maker[i] = maker_of(names.reply_record[i]);
    }
    for (int i = 0; i < ks::kPushCount; ++i) {
        names.callback[i] = intern_forever(targets.push_callbacks[i]);
        names.push_record[i] = intern_forever(targets.push_records[i]);
        names.push_maker[i] = maker_of(names.push_record[i]);
    }
}

PyObject* queue_name(int reply) {
    return names.queue[reply];
}

void on_message(nb::handle self, nb::handle message) {
    std::string bytes;
    try {
        bytes = bytes_of(message, "message");
    } catch (nb::python_error& e) {
        return message_failed(self, e);  // not a frame: told of like a bad one
    }
    const std::string_view frame = bytes;
    DeliveryBatch<ks::StockBatch> delivery;
    delivery.get().read({&frame, 1});
    dispatch(self, delivery.get());
}

void attach_receiver(nb::handle self, nb::handle session) {
    attach_dispatch<ks::StockBatch, dispatch>(self, session);
}

}  // namespace korvex::py::tessaly
