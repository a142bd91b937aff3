/*
 * Builds and sends the domestic futures quote client's request frames. A frame carries the user
 * id, a head, the kind's request code, a one-character product-kind text and the id. An X product
 * of a kind that has an X code is sent in another form, under that code and with the common
 * module's `function` text. make_request_names must run first, because request_frame, replay and
 * subscribe read request_names. Queries run through run_query under a per-kind lock. Subscriptions
 * run through run_subscription and keep one id list per kind, which replay registers again.
 */
#include "py/support/quote/pelquin_requests.h"

#include <nanobind/stl/string.h>
#include <array>

#include <string>
#include <string_view>

#include "core/quote/kinds.h"
#include "core/quote/message.h"
#include "core/sync/fork.h"
#include "core/sync/holder.h"
#include "core/sync/no_destructor.h"
#include "core/text/product.h"
#include "core/wire/builders.h"
#include "core/wire/too_long.h"
#include "py/support/client/settings_names.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/quote/quote_requests.h"

namespace korvex::py::pelquin {

namespace kq = korvex::quote;
namespace kw = korvex::wire;

namespace {

// Names made once per process and never released (they outlive the interpreter's teardown).
struct RequestNames {
    // Held from a released nb::object, so this reference is never dropped.
    PyObject* common = nullptr;         // korvex.core.common, for its `function` text
    std::vector<PyObject*> subscribes;  // "i<key>_subscribes", by kind
};
sync::NoDestructor<RequestNames> request_names;

// Queries of one kind share its reply queue, so they run one at a time.
// Made fresh in a forked child: a parent thread may have held one at the fork.
korvex::sync::ForkFresh<std::array<korvex::sync::HeldTimedMutex, kq::kKindCount>> query_locks;

// A request frame of `kind` for `id`: the X form for an X product of a kind that has one. A
// body too long for the frame is blamed on the field `blamed`.
std::string request_frame(const std::string& userid, char head, const kq::KindSpec& kind,
                          bool x_form, const std::string& pk, const std::string& id,
                          std::string_view blamed = "productid") {
    // `function` is read again at each call, so the X form picks up its current value.
    if (x_form) {
        nb::object function = nb::getattr(request_names->common, "function");
        return value_or_raise(
            kw::quote::joined(userid, head, {utf8(function), kind.x_code, pk, id}, blamed));
    }
    // The plain form uses the kind's request code where the X form uses its X code.
    return value_or_raise(kw::quote::data(userid, head, kind.request_code, pk, id, blamed));
}

}  // namespace

void make_request_names() {
    request_names->common = korvex::py::imported("korvex.core.common").release().ptr();
    for (const kq::KindSpec& k : kq::kKinds) {
        const std::string key = k.key;
        // Pushed in kKinds order, so an index into `subscribes` is a kind index, as replay and
        // keep assume.
        request_names->subscribes.push_back(intern_forever("i" + key + "_subscribes"));
    }
}

void replay(nb::handle self, nb::handle socket) {
    const std::string user = userid(self);
    for (std::size_t k = 0; k < kq::kKinds.size(); ++k) {
        const kq::KindSpec& kind = kq::kKinds[k];
        // The list is copied first, so sending walks the entries as they were at the start.
        nb::object entries =
            nb::steal(PySequence_List(get_attr(self, request_names->subscribes[k]).ptr()));
        if (!entries.is_valid()) throw nb::python_error();
        for (nb::handle entry : entries) {
            const std::string id(utf8(entry, "productid"));
            const std::string pk(1, korvex::text::product_kind(id));
            // This is decided per kind: a kind without an X code registers an X id in the plain
            // form.
            const bool x_form = kind.x_code && kq::is_x_product(id);
            send_on(socket, request_frame(user, kq::kRegItem, kind, x_form, pk, id));
        }
    }
}

std::string response_of(const QueryRow& row) {
    return std::string(kq::kKinds[row.kind].record) + "Response";
}

nb::object query(nb::handle self, const QuoteClientTable& t, const QueryRow& row,
                 nb::handle productid) {
    const kq::KindSpec& kind = kq::kKinds[row.kind];
    // Set by request and read by answer_line, which therefore needs request to have run.
    std::string id;
    return run_query(
        self, t,
        {.name = row.name,
         .response = response_of(row),
         .tag = row.tag,
         .begin = [&] { return row.tag + (" productid" + text_utf8(productid)) + " begin"; },
         .request =
             [&](std::string& frame) {
                 id = request_text(productid, "productid");
                 const std::string pk(1, korvex::text::product_kind(id));
                 const bool x_form = kind.x_code && kq::is_x_product(id);
                 frame = request_frame(userid(self), kq::kHeadQuery, kind, x_form, pk, id);
                 return Refusal();
             },
         .lock = &(*query_locks)[row.kind],
         .queue = inbound.names->queue[row.kind],
         .answer_line =
             [&](nb::handle item) {
                 // Uses the converted id, while the begin line uses the raw argument's text.
                 return row.tag + (" productid" + id) + row.answer_word + text_utf8(item);
             },
         .none_is_missing = !row.empty_is_ok});
}

nb::object subscribe(nb::handle self, const QuoteClientTable& t, const SubscribeRow& row,
                     nb::handle kind_arg, nb::handle productid) {
    auto refusal = [&]() -> Refusal {
        // A negative capacity means no limit is checked. Otherwise the list of the kind at index
        // `capacity` alone stands for the whole row.
        if (row.capacity < 0) return {};
        nb::object held = get_attr(self, request_names->subscribes[row.capacity]);
        return capacity_refusal(self, t, held, setting_name::pelquin_capacity);
    };
    auto frames = [&] {
        const std::string id = request_text(productid, row.index_pair ? "index" : "productid");
        // An index row sends the kind exactly as the caller gave it; a product row derives the
        // kind from the id.
        const std::string pk = row.index_pair ? request_text(kind_arg, "kind")
                                              : std::string(1, korvex::text::product_kind(id));
        const bool x_form = row.x_test && kq::is_x_product(id);
        const std::string user = userid(self);
        const char head = row.reg ? kq::kRegItem : kq::kUnregItem;
        const kw::NamedField fields[] = {{"kind", pk}, {"index", id}};
        // For an index row, an overlong body is blamed on the longer of kind and index.
        const std::string_view blamed = row.index_pair ? kw::longest_field(fields) : "productid";
        std::vector<std::string> out;
        for (Kind k : row.kinds) {
            const kq::KindSpec& kind = kq::kKinds[k];
            // For example, with kinds {A with an X code, B without one}, an X id yields a frame
            // for A only.
            if (x_form && !kind.x_code) continue;
            out.push_back(request_frame(user, head, kind, x_form, pk, id, blamed));
        }
        return out;
    };
    auto keep = [&] {
        // Every kind's list is updated, including kinds skipped above, and the raw productid
        // handle is stored rather than the converted text.
        for (Kind k : row.kinds) {
            nb::object list = get_attr(self, request_names->subscribes[k]);
            const int present = PySequence_Contains(list.ptr(), productid.ptr());
            if (present < 0) throw nb::python_error();
            if (row.reg && !present) list.attr("append")(productid);
            if (!row.reg && present) list.attr("remove")(productid);
        }
    };
    return run_subscription(self, t,
                            {.label =
                                 [&] {
                                     // A product row gives the tag followed by the id; an index
                                     // row also puts the kind and " index" before the index.
                                     return row.index_pair ? row.tag + text_utf8(kind_arg) +
                                                                 " index" + text_utf8(productid)
                                                           : row.tag + text_utf8(productid);
                                 },
                             .begin_word = " begin",
                             .end_word = row.end_word,
                             .refusal = refusal,
                             .frames = frames,
                             .keep = keep,
                             .unregisters = !row.reg,
                             .failure_line = row.failure_line,
                             .failure_answer = row.failure_text});
}

}  // namespace korvex::py::pelquin
