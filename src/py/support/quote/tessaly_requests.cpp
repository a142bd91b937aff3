#include "py/support/quote/tessaly_requests.h"

#include <nanobind/stl/string.h>
#include <array>

#include <string>
#include <string_view>
#include <vector>

#include "core/sync/fork.h"
#include "core/sync/holder.h"
#include "core/wire/builders.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_requests.h"
#include "py/support/quote/tessaly_inbound.h"

namespace korvex::py::tessaly {

namespace ks = korvex::quote::stock;
namespace kw = korvex::wire;

namespace {

// Hidden field: item -> bit set of the subscription kinds it is held under.
const char* kKinds = "_subscribe_kinds";

constexpr char kRegItem = static_cast<char>(0xA4);
constexpr char kUnregItem = static_cast<char>(0xA5);
constexpr char kHeadQuery = static_cast<char>(0xA6);

// Queries of one queue run one at a time (the listed and OTC twins share a queue).
// Made fresh in a forked child: a parent thread may have held one at the fork.
korvex::sync::ForkFresh<std::array<korvex::sync::HeldTimedMutex, ks::kReplyCount>> query_locks;

// Between the item and the record in a query's answer line; the two blanks are a published
// spelling: keep.
constexpr const char* kAnswerWord = "  response";

std::string request_frame(nb::handle self, char head, char transcode, const std::string& item) {
    return value_or_raise(
        kw::stock::data(userid(self), head, std::string_view(&transcode, 1), item, "item"));
}

// The kinds an item of the list is held under (none for an item not in the list).
long kinds_of(nb::handle kinds, nb::handle item) {
    PyObject* v = PyDict_GetItemWithError(kinds.ptr(), item.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw nb::python_error();
        return 0;
    }
    return PyLong_AsLong(v);
}

// Records `kind` as held (or no longer held) for `item`: the item joins the list with its
// first kind and leaves it with its last.
void bookkeep(nb::handle self, nb::handle item, int kind, bool reg) {
    nb::object list = nb::getattr(self, "subscribes");
    nb::object kinds = nb::getattr(self, kKinds);
    const int present = PySequence_Contains(list.ptr(), item.ptr());
    if (present < 0) throw nb::python_error();
    long held = present ? kinds_of(kinds, item) : 0;
    held = reg ? held | (1L << kind) : held & ~(1L << kind);
    if (held) {
        if (!present) list.attr("append")(item);
        kinds[item] = nb::int_(held);
        return;
    }
    if (present) list.attr("remove")(item);
    if (PyDict_DelItem(kinds.ptr(), item.ptr()) != 0) clear_ordinary_error();
}

}  // namespace

nb::object query(nb::handle self, const QuoteClientTable& t, const QueryRow& row, nb::handle item) {
    const std::string tag = row.name;
    return run_query(
        self, t,
        {.name = row.name,
         .response = row.response,
         .tag = tag,
         .begin = [&] { return tag + " item" + text_utf8(item) + " begin"; },
         .request =
             [&](std::string& frame) {
                 frame = request_frame(self, kHeadQuery, row.transcode, request_text(item, "item"));
                 return Refusal();
             },
         .lock = &(*query_locks)[row.queue],
         .queue = queue_name(row.queue),
         .answer_line =
             [&](nb::handle record) {
                 return tag + " item" + text_utf8(item) + kAnswerWord + text_utf8(record);
             }});
}

nb::object subscribe(nb::handle self, const QuoteClientTable& t, std::span<const KindCodes> kinds,
                     const SubscribeRow& row, nb::handle item) {
    require_exact(item, &PyUnicode_Type, "item", "str");
    auto frames = [&] {
        const std::string id = request_text(item, "item");
        const KindCodes& kind = kinds[row.kind];
        std::vector<std::string> out;
        for (int i = 0; i < kind.count; ++i)
            out.push_back(request_frame(self, row.reg ? kRegItem : kUnregItem, kind.codes[i], id));
        return out;
    };
    return run_subscription(self, t,
                            {.label = [&] { return row.tag + text_utf8(item); },
                             .begin_word = " begin",
                             .end_word = " finished",
                             .frames = frames,
                             .keep = [&] { bookkeep(self, item, row.kind, row.reg); },
                             .unregisters = !row.reg,
                             .failure_line = row.line,
                             .failure_answer = row.text,
                             .strict_text = false});
}

void replay(nb::handle self, nb::handle socket, std::span<const KindCodes> kinds) {
    nb::object items = nb::steal(PySequence_List(nb::getattr(self, "subscribes").ptr()));
    if (!items.is_valid()) throw nb::python_error();
    nb::object held_kinds = nb::getattr(self, kKinds);
    for (nb::handle item : items) {
        const long held = kinds_of(held_kinds, item);
        if (!held) continue;
        const std::string id = request_text(item, "item");
        for (int k = 0; k < static_cast<int>(kinds.size()); ++k) {
            if (!(held & (1L << k))) continue;
            for (int i = 0; i < kinds[k].count; ++i)
                send_on(socket, request_frame(self, kRegItem, kinds[k].codes[i], id));
        }
    }
}

void clear_held_kinds(nb::handle self) {
    nb::setattr(self, kKinds, nb::dict());
}

}  // namespace korvex::py::tessaly
