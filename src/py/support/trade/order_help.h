// Help texts of a trading client's order() and replace_order(), in the layout of the query
// help (query_help.h): the published title line, what the call does, its parameter, each field
// of the request record with its codes, what the result holds, and an example that runs against
// the simulated broker. Text building only: nothing here calls the interpreter.
#pragma once

#include <string>
#include <vector>

namespace korvex::py {

struct TradeClientTable;

// What one client's help names: the module of its records, the keyword arguments of a good
// order for the examples, a refusal of its own, and how the `seq` of the order's record reads.
struct OrderHelpTexts {
    const char* records;           // "korvex.trade.mondrel"
    const char* example_order;     // "productid=\"TXFA7\", ..." (no account)
    const char* own_refusal = "";  // a sentence, or empty
    const char* record_seq = "its `seq` this one";
};

// The help of order() and replace_order(), naming `fields`, those of the request record in
// their order (each documented by name in order_help.cpp).
std::string order_help(const TradeClientTable& t, const std::vector<std::string>& fields);
std::string replace_help(const TradeClientTable& t, const std::vector<std::string>& fields);

}  // namespace korvex::py
