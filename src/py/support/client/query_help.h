// Help texts of the query methods, and of the other methods of the clients in the same layout:
// the method's published title line, what the call does, a table of its parameters ("None." for a
// method without any; and one of the fields of a record it takes), the result class and what it
// holds (an empty answer and each failure included), and an example call where one helps. Text
// building only: nothing here calls the interpreter.
#pragma once

#include <string>
#include <vector>

namespace korvex::py {

struct HelpParam {
    const char* name;
    const char* type;
    std::string text;
};

struct QueryHelp {
    std::string title;  // the first line, as published
    std::string about;  // what the query asks; empty: no paragraph
    std::vector<HelpParam> params;
    std::string fields_of = {};          // a record taken whose fields get a table; empty: none
    std::vector<HelpParam> fields = {};  // its fields
    std::string returns;                 // the result class
    std::string result;                  // what its fields hold
    std::string example = {};            // Python lines, shown indented; empty: no example
};

std::string query_help(const QueryHelp& help);

// What a failed result holds: of a quote client's snapshot query (other than by an empty
// answer), and of a query over the web API or the account service.
extern const char* const kQuoteQueryFailures;
extern const char* const kRequestFailures;

}  // namespace korvex::py
