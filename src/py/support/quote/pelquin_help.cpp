/*
 * Builds the help texts of the domestic futures quote client's query, subscription and list
 * methods from their table rows, filling the title, about, params, returns, result and example
 * fields that py::query_help lays out. A subscription's help is put together from pieces: the
 * callbacks its kinds push to, a note on X ids, parameters that depend on whether the row takes a
 * kind and an index, and the answers it can give. list_help pairs a list's method with the
 * subscription rows that name that list.
 */
#include "py/support/quote/pelquin_help.h"

#include <string_view>
#include <vector>

#include "core/quote/kinds.h"
#include "py/support/client/client_class.h"
#include "py/support/client/query_help.h"
#include "py/support/quote/quote_help.h"

namespace korvex::py::pelquin {

namespace kq = korvex::quote;

namespace {

// Where the pushes of a row's kinds go: "`on_tick_data_high_low` (DTickDataHighLow)".
std::string pushes_of(const SubscribeRow& row) {
    std::string out;
    // Two kinds give "`a` (A), `b` (B)"; a row with no kinds gives an empty text.
    for (Kind k : row.kinds) {
        if (!out.empty()) out += ", ";
        out += std::string("`") + kq::kKinds[k].callback + "` (" + kq::kKinds[k].record + ")";
    }
    return out;
}

// How a row sends an X id: under the X codes of those of its kinds that have one.
std::string x_note(const SubscribeRow& row, const std::string& id) {
    // Rows that do not test for X ids get no note at all.
    if (!row.x_test) return {};
    std::string codes;
    // This becomes false as soon as one kind has no X code; such a kind is left out of `codes`.
    bool every_kind = true;
    for (Kind k : row.kinds) {
        const char* x = kq::kKinds[k].x_code;
        if (!x) {
            every_kind = false;
            continue;
        }
        codes += (codes.empty() ? "" : " and ") + std::string(x);
    }
    std::string note = " " + id + " of six or more characters whose fifth is \"X\" or \"x\" is " +
                       (row.reg ? "registered" : "unregistered") + " under the X code" +
                       (codes.find(' ') == std::string::npos ? " " : "s ") + codes;
    if (every_kind) return note + ".";
    // When only some kinds have an X code, only those are sent at first. For a registration, the
    // id is still listed for every kind, so the next replay also registers the other kinds in the
    // plain form.
    return note + (row.reg ? " only; the next reconnect registers its other kinds too." : " only.");
}

// What a subscription starts or stops, and how it keeps its list.
std::string subscribe_about(const SubscribeRow& row) {
    const std::string item = row.index_pair ? "index" : "product";
    // row.listed names the method that returns the list the subscription keeps.
    const std::string list = std::string("the list `") + row.listed +
                             "()` returns, which every reconnect registers again";
    const std::string about =
        row.reg
            ? "Registers the " + item + " with the quote server for its real-time " + row.what +
                  ", whose pushes then reach " + pushes_of(row) +
                  " on the connection's receive thread; no answer is awaited. The " + item +
                  " joins " + list +
                  "; one already listed is registered again and listed once. The list "
                  "holds at most `pelqiun_max_reg_counts` entries (a setting of the login)."
            : "Asks the quote server to stop the real-time " + std::string(row.what) + " of the " +
                  item + ", pushed to " + pushes_of(row) + ", and takes it out of " + list +
                  ", also when the request could not be written. One that is not "
                  "registered is asked for all the same.";
    return about + x_note(row, row.index_pair ? "An index code" : "A product id");
}

std::vector<HelpParam> subscribe_params(const SubscribeRow& row) {
    // A product row takes a single argument; an index row takes the kind followed by the index.
    if (!row.index_pair) return {{"productid", "str", "商品代碼: the product id, e.g. \"TXFA7\""}};
    std::string kind = "the product-kind field sent with the index, as given, e.g. \"F\"";
    // Only the index is listed, so a reconnect derives the kind again instead of reusing the one
    // given here.
    if (row.reg)
        kind +=
            "; not kept: a reconnect registers the index under the kind "
            "`Common.get_productkind(index)` gives";
    return {{"kind", "str", kind},
            {"index", "str",
             "商品代碼: the index code, as `query_index_data` asks for it, e.g. \"TXFA7\""}};
}

// The pair a subscription answers and what on_error gets.
std::string subscribe_result(const SubscribeRow& row) {
    // The MSG013 text is added only for registrations, whose help also mentions the list's limit.
    std::string text = subscription_answers();
    if (row.reg)
        text += "`Error.MSG013` (the list already holds `pelqiun_max_reg_counts` entries), ";
    return text + "`Error.MSG014` (no server to connect to), or \"" + row.failure_text +
           "\" followed by the error's text (the request could not be built or written). The "
           "client's `on_error` gets each text too, a failure as \"" +
           row.failure_line + "\" followed by the error's text.";
}

}  // namespace

std::string query_help(const QueryRow& row) {
    const kq::KindSpec& kind = kq::kKinds[row.kind];
    const std::string record = kind.record;
    std::string id = "商品代碼: the product id, e.g. \"TXFA7\"";
    // The X code is added only for kinds that have one, matching the query, which sends the X form
    // only in that case.
    if (kind.x_code)
        id += std::string(
                  "; an id of six or more characters whose fifth is \"X\" or \"x\" is asked for "
                  "under the X code ") +
              kind.x_code;
    return py::query_help(
        {.title = row.doc,
         .about = std::string("Asks the quote server for the ") + row.what +
                  " of one product and waits for the answer, at most `timeoutinterval` seconds.",
         .params = {{"productid", "str", id}},
         .returns = record + "Response",
         .result = (row.empty_is_ok
                        ? "ok True: `data` is the " + record +
                              ", or None when the broker has no data for the product. "
                        : "ok True: `data` is the " + record +
                              ". ok False with `error` \"查無資料\": the broker has no data for "
                              "the product. ") +
                   kQuoteQueryFailures,
         .example = std::string("r = k.pelquin.") + row.name +
                    "(\"TXFA7\")\nif r.data is not None:\n    print(r.data)"});
}

std::string subscribe_help(const SubscribeRow& row) {
    std::string example;
    // A registration's example sets the callback of the row's first kind, so such a row needs at
    // least one kind.
    if (row.reg)
        example = std::string("k.pelquin.") + kq::kKinds[row.kinds[0]].callback + " = print\n";
    example += std::string("ok, text = k.pelquin.") + row.name +
               (row.index_pair ? "(\"F\", \"TXFA7\")" : "(\"TXFA7\")") + "\nprint(ok, text)";
    return py::query_help({.title = row.doc,
                           .about = subscribe_about(row),
                           .params = subscribe_params(row),
                           .returns = kPairResult,
                           .result = subscribe_result(row),
                           .example = example});
}

std::string list_help(const ListRow& row, std::span<const SubscribeRow> subscribes) {
    std::string reg, unreg;
    bool index = false;
    for (const SubscribeRow& s : subscribes) {
        // Every row naming this list is read. The last registering row and the last unregistering
        // row supply the method names, and the last matching row decides index; with no match,
        // both names stay empty.
        if (std::string_view(s.listed) != row.name) continue;
        (s.reg ? reg : unreg) = std::string("`") + s.name + "`";
        index = s.index_pair;
    }
    const std::string items = index ? "index codes" : "product ids";
    return py::query_help(
        {.title = row.doc,
         .about = "The " + items + " registered with " + reg + " and not unregistered since (" +
                  unreg + "): what every reconnect registers again, in this order.",
         .params = {},
         .returns = "List[str]",
         .result = std::string("The client's own list (not a copy), after the log lines \"") +
                   row.tag + "\" and \"" + row.tag +
                   " <count>\"; empty when nothing is registered. An empty list, and nothing "
                   "logged, when the client is not enabled (not started, service not granted, or "
                   "closed); `on_error` is not told.",
         .example = std::string("print(k.pelquin.") + row.name + "())"});
}

}  // namespace korvex::py::pelquin
