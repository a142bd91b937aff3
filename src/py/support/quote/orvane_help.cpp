#include "py/support/quote/orvane_help.h"

#include "py/support/client/query_help.h"

namespace korvex::py::orvane {

namespace kf = korvex::quote::foreign;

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

}  // namespace korvex::py::orvane
