/*
 * Builds the help texts of the foreign quote client's per-contract queries and of its subscribe
 * and unsubscribe calls, each from one table row. query_help fills the shared help layout from a
 * QueryRow and names the kind's record class from kf::kKinds. subscribe_help fills it from a
 * SubscribeRow, choosing its about and result texts by whether the row registers or unregisters.
 * Both texts warn that queries take strike before cp while subscriptions take cp before strike,
 * and each example follows its own order.
 */
#include "py/support/quote/orvane_help.h"

#include "py/support/client/client_class.h"
#include "py/support/client/query_help.h"
#include "py/support/client/settings_names.h"
#include "py/support/quote/quote_help.h"

namespace korvex::py::orvane {

namespace kf = korvex::quote::foreign;

// The kind's record class name gives both the return type (the record name plus "Response") and
// the text saying what `data` holds. The fixed parameter list is in query order: strike, then cp.
std::string query_help(const QueryRow& row) {
    const std::string record = kf::kKinds[row.kind].record;
    return py::query_help(
        {.title = row.doc,
         .about = std::string("Asks the quote server for the ") + row.what +
                  " of one contract and waits for the answer, at most `timeoutinterval` seconds. "
                  "Mind the order: strike comes before cp here, after it in subscribe.",
         .params = {{"exchange", "str", "the exchange code, e.g. \"CME\""},
                    {"symbol", "str", "the product symbol, e.g. \"ES\""},
                    {"ym", "str", "the contract's year and month, \"YYYYMM\", e.g. \"202703\""},
                    {"strike", "str", "an option's strike price; \"\" for a future"},
                    {"cp", "str", "an option's \"C\" (call) or \"P\" (put); \"\" for a future"}},
         .returns = record + "Response",
         .result = "ok True: `data` is the " + record +
                   ". A contract the broker has no data for gets no record of this kind: the "
                   "query ends with \"timeout\". ok False with `error` \"無此商品權限\": exchange "
                   "or symbol is empty or holds a blank, and nothing was sent. " +
                   kQuoteQueryFailures,
         .example = std::string("r = k.orvane.") + row.name +
                    "(\"CME\", \"ES\", \"202703\", \"\", \"\")\nif r.ok:\n    print(r.data)"});
}

namespace {

// Where the pushes of a contract's kinds go: "`on_tick_data_trade` (FTickDataTrade), ...".
std::string pushes() {
    std::string out;
    // Walks every kind in kKinds order and puts the separator before each entry except the first.
    // A table of two kinds therefore yields two backquoted callbacks, each with its record class,
    // joined by one ", ".
    for (const quote::KindSpec& k : kf::kKinds) {
        if (!out.empty()) out += ", ";
        out += std::string("`") + k.callback + "` (" + k.record + ")";
    }
    return out;
}

// What a subscription starts or stops, and how it keeps its list.
std::string subscribe_about(const SubscribeRow& row) {
    const std::string list =
        "the list `get_subscribe()` returns, which every reconnect registers again";
    const std::string order =
        " Mind the order of the parameters: cp (call or put) comes before strike here, after it "
        "in the queries (`query_tick_data_trade(exchange, symbol, ym, strike, cp)`).";
    // An unregistering row (reg false) describes removal from the list, even when the write
    // failed. A registering row falls through to the registration text. Both end with the same
    // parameter-order warning.
    if (!row.reg)
        return "Asks the quote server to stop the real-time data of the contract, pushed to " +
               pushes() + ", and takes it out of " + list +
               ", also when the request could not be written. One that is not registered is "
               "asked for all the same." +
               order;
    return "Registers the contract with the quote server for its real-time data; no answer is "
           "awaited. Its pushes then reach " +
           pushes() +
           " on the connection's receive thread, each kind whose callback is set. The contract "
           "joins " +
           list +
           ", as `FContract(exchange, symbol, ym, strike, cp, 0, 0)`; one already listed is "
           "registered again and listed once. The list holds at most `" +
           setting_name::orvane_capacity + "` entries (a setting of the login)." + order;
}

// The pair a subscription answers and what on_error gets.
std::string subscribe_result(const SubscribeRow& row) {
    std::string text = subscription_answers();
    // Only registering rows add the list-full and empty-contract failures. These go between the
    // shared subscription answers and the connection and build failures that every row shares.
    // row.answer and row.failure give the prefixes those errors are reported under.
    if (row.reg)
        text += std::string("`Error.MSG013` (the list already holds `") +
                setting_name::orvane_capacity +
                "` entries), \"商品不存在\" (exchange or symbol empty, or holding a blank or an "
                "unprintable character: nothing is sent, and `on_error` is not told), ";
    return text + "`Error.MSG014` (no server to connect to), or \"" + row.answer +
           "\" followed by the error's text (the request could not be built or written: a "
           "field holding a control character, or too long for its frame). The client's "
           "`on_error` gets the other texts too, a failure as \"" +
           row.failure +
           "\" followed by the error's text. A parameter that is not exactly a str raises "
           "TypeError (\"Argument 'cp' has incorrect type (expected str, got int)\"), before "
           "anything else.";
}

}  // namespace

std::string subscribe_help(const SubscribeRow& row) {
    const std::string call = std::string("k.orvane.") + row.name;
    std::string example;
    // Only a registration example sets on_tick_data_trade first, so the pushes it starts are
    // printed. Both examples then call once for a future and once for an option, passing cp before
    // strike.
    if (row.reg) example = "k.orvane.on_tick_data_trade = print\n";
    example += "ok, text = " + call + "(\"CME\", \"ES\", \"202703\", \"\", \"\")  # a future\n" +
               "print(ok, text)\nok, text = " + call +
               "(\"CME\", \"ES\", \"202703\", \"C\", \"5900\")  # a call (cp) at 5900 "
               "(strike)\nprint(ok, text)";
    return py::query_help(
        {.title = row.doc,
         .about = subscribe_about(row),
         .params = {{"exchange", "str", "the exchange code, e.g. \"CME\""},
                    {"symbol", "str", "the product symbol, e.g. \"ES\""},
                    {"ym", "str", "the contract's year and month, \"YYYYMM\", e.g. \"202703\""},
                    {"cp", "str",
                     "an option's \"C\" (call) or \"P\" (put), before its strike; \"\" for a "
                     "future"},
                    {"strike", "str", "an option's strike price, after cp; \"\" for a future"}},
         .returns = kPairResult,
         .result = subscribe_result(row),
         .example = example});
}

}  // namespace korvex::py::orvane
