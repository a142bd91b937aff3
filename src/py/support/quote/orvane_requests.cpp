/*
 * Builds and sends the foreign futures quote client's request frames. Each query, registration or
 * unregistration turns its five contract arguments into texts and joins them into one frame under
 * the user id. The frame goes to run_query or run_subscription, which call the lambdas given here
 * in their own order. A query holds its kind's lock from query_locks and records the contract it
 * awaits, so the inbound side can match the reply. A subscription checks capacity and the symbol,
 * then updates the client's subscribe list. replay sends that list again.
 */
#include "py/support/quote/orvane_requests.h"

#include <nanobind/stl/string.h>
#include <array>

#include <string>
#include <utility>
#include <vector>

#include "core/sync/fork.h"
#include "core/sync/holder.h"
#include "core/wire/builders.h"
#include "core/wire/too_long.h"
#include "py/support/client/product_refusal.h"
#include "py/support/client/settings_names.h"
#include "py/support/interp/args.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/values.h"
#include "py/support/quote/awaited_reply.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/quote/quote_requests.h"
#include "py/support/records/foreign_records.h"

namespace korvex::py::orvane {

namespace kf = korvex::quote::foreign;
namespace kw = korvex::wire;

namespace {

// Queries of one kind share its reply queue, so they run one at a time; queries of different
// kinds run side by side, each waiting for the record of its own contract (awaited_reply.h).
// Made fresh in a forked child: a parent thread may have held one at the fork.
korvex::sync::ForkFresh<std::array<korvex::sync::HeldTimedMutex, kf::kKindCount>> query_locks;

// The five texts that name a contract on the wire, in frame order.
struct ContractTexts {
    // Kept in wire order, with cp before strike; callers that take strike before cp reorder when
    // they build this.
    std::string exchange, symbol, ym, cp, strike;
};

ContractTexts request_texts(nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp,
                            nb::handle strike) {
    return {request_text(exchange, "exchange"), request_text(symbol, "symbol"),
            request_text(ym, "ym"), request_text(cp, "cp"), request_text(strike, "strike")};
}

// A request frame of `head` ("S" query, "P" register, "Q" unregister) for one contract; a body
// too long for the frame is blamed on the contract's longest field.
std::string request_frame(nb::handle self, char head, const ContractTexts& c) {
    // Each field is paired with its name so that longest_field can name the field to blame if
    // joined finds the body too long for one frame.
    const kw::NamedField fields[] = {{"exchange", c.exchange},
                                     {"symbol", c.symbol},
                                     {"ym", c.ym},
                                     {"cp", c.cp},
                                     {"strike", c.strike}};
    return value_or_raise(kw::quote::joined(
        userid(self), head, {kf::kFunction, c.exchange, c.symbol, c.ym, c.cp, c.strike},
        kw::longest_field(fields)));
}

bool symbol_refused(const QuoteClientTable& t, nb::handle exchange, nb::handle symbol) {
    // Only an answer that equals_false accepts counts as a refusal, so None or any other answer
    // from check_symbol lets the request go on.
    nb::object answer = module_name(t, "Common").attr("check_symbol")(exchange, symbol);
    return equals_false(answer);
}

// " exchange<e> symbol<s> ym<y> cp<c> strike<k>" after a tag, values in their text forms.
std::string contract_label(const char* tag, nb::handle exchange, nb::handle symbol, nb::handle ym,
                           nb::handle cp, nb::handle strike) {
    // Each value follows its field name with no space between them, e.g. " exchangeCME symbolES";
    // the texts come from text_utf8, so they are not checked the way request_text checks them.
    return std::string(tag) + " exchange" + text_utf8(exchange) + " symbol" + text_utf8(symbol) +
           " ym" + text_utf8(ym) + " cp" + text_utf8(cp) + " strike" + text_utf8(strike);
}

}  // namespace

void replay(nb::handle self, const QuoteClientTable& t, nb::handle socket) {
    // A copy is walked, so the loop sees the entries as they were when replay began even if the
    // list changes during a send; a null copy means a Python error is set.
    nb::object entries = nb::steal(PySequence_List(nb::getattr(self, t.subscribe_list).ptr()));
    if (!entries.is_valid()) throw nb::python_error();
    for (nb::handle c : entries) {
        // An entry whose fields request_text rejects raises out of the loop, and later entries are
        // not sent.
        const ContractTexts texts = request_texts(c.attr(kExchangeField), c.attr("symbol"),
                                                  c.attr("ym"), c.attr("cp"), c.attr("strike"));
        send_on(socket, request_frame(self, kf::kRegItem, texts));
    }
}

std::string response_of(const QueryRow& row) {
    // For example, a kind whose record is "FTickDataTrade" gives "FTickDataTradeResponse".
    return std::string(kf::kKinds[row.kind].record) + "Response";
}

nb::object query(nb::handle self, const QuoteClientTable& t, const QueryRow& row,
                 nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle strike,
                 nb::handle cp) {
    // Filled by begin and read again by answer_line; both lambdas capture it by reference, and it
    // lives until run_query returns.
    std::string label;
    // Only the kind is known here; the replies and the contract are filled in by request, once a
    // frame has been built.
    AwaitedReply awaited;
    awaited.kind = row.kind;
    return run_query(
        self, t,
        {.name = row.name,
         .response = response_of(row),
         .tag = row.tag,
         .begin =
             [&] {
                 label = contract_label(row.tag, exchange, symbol, ym, cp, strike);
                 return label + "begin";
             },
         .request = [&](std::string& frame) -> Refusal {
             // The refusal is checked before any argument is converted, so a refused symbol never
             // reaches request_text.
             if (symbol_refused(t, exchange, symbol))
                 return product_refusal_text("無此商品權限", exchange, symbol);
             const ContractTexts texts = request_texts(exchange, symbol, ym, cp, strike);
             frame = request_frame(self, kf::kHeadQuery, texts);
             awaited.replies = awaited_replies(self);
             // Listed here with strike before cp, unlike the frame's field order.
             awaited.contract = {texts.exchange, texts.symbol, texts.ym, texts.strike, texts.cp};
             return {};
         },
         .lock = &(*query_locks)[row.kind],
         .queue = inbound.names->queue[row.kind],
         .answer_line = [&](nb::handle record) { return label + " response" + text_utf8(record); },
         .awaited = &awaited});
}

nb::object subscribe(nb::handle self, const QuoteClientTable& t, const SubscribeRow& row,
                     nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp,
                     nb::handle strike) {
    const std::pair<nb::handle, const char*> args[] = {
        {exchange, "exchange"}, {symbol, "symbol"}, {ym, "ym"}, {cp, "cp"}, {strike, "strike"}};
    // Every argument must be exactly str. This check runs before the capacity or symbol check, so
    // a wrong type fails before either.
    for (const auto& [value, name] : args) require_exact(value, &PyUnicode_Type, name, "str");
    auto refusal = [&]() -> Refusal {
        // An unregistration is never refused; it is sent even for a contract that is not listed.
        if (!row.reg) return {};
        nb::object held = nb::getattr(self, t.subscribe_list);
        if (Refusal full = capacity_refusal(self, t, held, setting_name::orvane_capacity))
            return full;
        // Capacity comes first, so a full list is reported even when the symbol would also be
        // refused.
        if (symbol_refused(t, exchange, symbol)) return nb::make_tuple(false, "商品不存在");
        return {};
    };
    nb::object contract;
    auto frames = [&] {
        // keep reads `contract`, so it relies on run_subscription calling frames before keep; the
        // FContract takes strike before cp, followed by two zeros.
        contract = module_name(t, "FContract")(exchange, symbol, ym, strike, cp, 0, 0);
        const ContractTexts texts = request_texts(exchange, symbol, ym, cp, strike);
        return std::vector<std::string>{
            request_frame(self, row.reg ? kf::kRegItem : kf::kUnregItem, texts)};
    };
    auto keep = [&] {
        nb::object list = nb::getattr(self, t.subscribe_list);
        // Membership is tested by FContract equality; -1 means the test raised.
        const int present = PySequence_Contains(list.ptr(), contract.ptr());
        if (present < 0) throw nb::python_error();
        // A registration appends only when the contract is absent, so a repeated one is listed
        // once; an unregistration removes one occurrence only when present.
        if (row.reg && !present) list.attr("append")(contract);
        if (!row.reg && present) list.attr("remove")(contract);
    };
    return run_subscription(
        self, t,
        {.label = [&] { return contract_label(row.tag, exchange, symbol, ym, cp, strike); },
         .begin_word = "begin",
         .end_word = " finished",
         .refusal = refusal,
         .frames = frames,
         .keep = keep,
         .unregisters = !row.reg,
         .failure_line = row.failure,
         .failure_answer = row.answer});
}

}  // namespace korvex::py::orvane
