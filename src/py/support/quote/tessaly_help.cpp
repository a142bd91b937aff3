#include "py/support/quote/tessaly_help.h"

#include "py/support/client/query_help.h"

namespace korvex::py::tessaly {

std::string query_doc(const QueryRow& row) {
    const std::string response = row.response;
    const std::string record = response.substr(0, response.rfind("Response"));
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

std::string stock_doc(const char* title) {
    return std::string(title) +
           "\n\n##### Parameters\n\n| Name | Type | Description |\n| --- | --- | --- |\n"
           "| item | str | 股票代碼 |\n\n##### Returns\n\n| Type | Description |\n| --- | --- |\n"
           "| bool | 是否成功 |\n| str | 錯誤訊息 |\n";
}

std::string index_doc(const char* title, std::span<const char* const[2]> rows) {
    std::string doc = std::string(title) +
                      "\n\n##### Parameters\n\n| Name | Type | Description |\n| --- | --- | --- |\n"
                      "| item | str | 指數代碼 |\n\n| 指數名稱 | 指數代碼 |\n| --- | --- |\n";
    for (const auto& r : rows) doc += std::string("| ") + r[0] + " | " + r[1] + " |\n";
    return doc +
           "\n##### Returns\n\n| Type | Description |\n| --- | --- |\n"
           "| bool | 是否成功 |\n| str | 錯誤訊息 |\n";
}

}  // namespace korvex::py::tessaly
