/*
 * Builds the help of each query and subscription method from its table row and passes it to
 * query_help. Query help takes its record name and the index or stock wording from the response
 * class name. Subscription help maps the kind's request codes to push targets with
 * quote::stock::push_of. It then names the callbacks and record classes those pushes reach and,
 * for index kinds, appends a table of index names and codes.
 */
#include "py/support/quote/tessaly_help.h"

#include <string>
#include <vector>

#include "core/quote/stock_batch.h"
#include "py/support/client/client_class.h"
#include "py/support/client/query_help.h"
#include "py/support/quote/quote_help.h"

namespace korvex::py::tessaly {

std::string query_doc(const QueryRow& row) {
    const std::string response = row.response;
    // Strips the trailing "Response" from the class name: "IndexDataResponse" gives "IndexData".
    // With no "Response" in the name, rfind gives npos and the whole name is kept.
    const std::string record = response.substr(0, response.rfind("Response"));
    // Only this exact class name gets the index wording: the item is an index code, and an empty
    // `index_id` rather than `stock_id` marks missing data.
    const bool index = response == "IndexDataResponse";
    return query_help(
        {.title = row.summary,
         .about = "Asks the stock quote server for this data of one item and waits for the "
                  "answer, at most `timeoutinterval` seconds.",
         .params = {{"item", "str",
                     std::string(row.item_doc) + (index ? ": the index's code (codes: help of "
                                                          "sub_index and sub_otc_index)"
                                                        : ": the stock's code")}},
         .returns = response,
         .result = "ok True: `data` is the " + record + "; one whose `" +
                   (index ? "index_id" : "stock_id") +
                   "` is empty means the broker has no data for the item. " + kQuoteQueryFailures,
         .example = std::string("r = k.tessaly.") + row.name + "(\"" + row.example +
                    "\")\nif r.ok:\n    print(r.data)"});
}

namespace {

// The push targets of the codes, in their order.
std::vector<int> pushes_of(const KindCodes& codes) {
    std::vector<int> out;
    for (int i = 0; i < codes.count; ++i) {
        // The code character's numeric value, as decimal text, is what push_of looks up. A
        // negative result means the code has no push and is skipped, so the list may be shorter
        // than the codes. Two codes with the same push appear twice.
        const int push = quote::stock::push_of(std::to_string(static_cast<int>(codes.codes[i])));
        if (push >= 0) out.push_back(push);
    }
    return out;
}

// Where the pushes go: "`on_base_data` (BaseData), ...".
std::string pushes_text(const std::vector<int>& pushes, const TargetNames& targets) {
    std::string out;
    for (int push : pushes) {
        // A separator goes before every entry but the first; no pushes gives an empty text.
        if (!out.empty()) out += ", ";
        // The push index is used directly on the target spans, so push_of must return one below
        // kPushCount.
        out += std::string("`") + targets.push_callbacks[push] + "` (" +
               targets.push_records[push] + ")";
    }
    return out;
}

// What a subscription starts or stops, how it keeps its list, and the index codes.
std::string subscribe_about(const SubscribeRow& row, const std::string& pushes,
                            std::span<const char* const[2]> indices) {
    const std::string list = "the list `get_subscribe()` returns";
    // The registration text promises that reconnects re-register the held kinds. The
    // unregistration text says the kind is dropped even when the write fails; both rely on how
    // bookkeep and replay keep the lists.
    std::string about =
        row.reg
            ? std::string("Registers the item, ") + row.what +
                  ", with the stock quote server for its real-time data; no answer is awaited. "
                  "Its pushes then reach " +
                  pushes + " on the connection's receive thread. The item joins " + list +
                  " (once, whatever kinds it is held under), which every reconnect registers "
                  "again under exactly the kinds held; one already held under this kind is "
                  "registered again."
            : std::string("Asks the stock quote server to stop the real-time data of the item, ") +
                  row.what + ", pushed to " + pushes +
                  ", and drops this kind from those the item is held under, also when the "
                  "request could not be written: the item leaves " +
                  list +
                  " once no kind is left, and a reconnect registers the kinds left only. One "
                  "that is not registered is asked for all the same.";
    // Stock kinds have no index table; index kinds get one Markdown row per pair, name then code.
    if (indices.empty()) return about;
    about += "\n\n| 指數名稱 | 指數代碼 |\n| --- | --- |";
    for (const auto& r : indices) about += std::string("\n| ") + r[0] + " | " + r[1] + " |";
    return about;
}

// The pair a subscription answers and what on_error gets.
std::string subscribe_result(const SubscribeRow& row) {
    return subscription_answers() + "`Error.MSG014` (no server to connect to), or \"" + row.text +
           "\" followed by the error's text (the request could not be built or written: an item "
           "holding a control character, or too long for its frame). The client's `on_error` "
           "gets each text too, a failure as \"" +
           row.line +
           "\" followed by the error's text. An item that is not exactly a str raises TypeError "
           "(\"Argument 'item' has incorrect type (expected str, got int)\"), before anything "
           "else.";
}

}  // namespace

std::string subscribe_help(const SubscribeRow& row, const KindCodes& codes,
                           const TargetNames& targets, std::span<const char* const[2]> indices) {
    const std::vector<int> pushes = pushes_of(codes);
    const std::string call = std::string("k.tessaly.") + row.name + "(\"" + row.example + "\")";
    std::string example;
    // The example sets a callback only for a registration with at least one push target, using the
    // first push's callback. An unregistration shows only the call and its printed pair.
    if (row.reg && !pushes.empty())
        example = std::string("k.tessaly.") + targets.push_callbacks[pushes[0]] + " = print\n";
    example += "ok, text = " + call + "\nprint(ok, text)";
    // The parameter text points at the table above only when an index table was given.
    return query_help(
        {.title = row.doc,
         .about = subscribe_about(row, pushes_text(pushes, targets), indices),
         .params = {{"item", "str",
                     indices.empty()
                         ? std::string("股票代碼: the stock's code, e.g. \"") + row.example + "\""
                         : std::string("指數代碼: the index's code (the table "
                                       "above), e.g. \"") +
                               row.example + "\""}},
         .returns = kPairResult,
         .result = subscribe_result(row),
         .example = example});
}

}  // namespace korvex::py::tessaly
