// Help texts of the clients', the facade's and the signers' methods, in one layout (first made for
// the queries): the method's published title line, what the method does, a table of its
// parameters ("None." for a method without any; and one of the fields of a record it takes), the
// result type and what it holds (an empty answer and each failure included), and an example call
// where one helps. Text building only: nothing here calls the interpreter.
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
    std::string title;                   // the first line, as published; empty: none
    std::string about;                   // what the method does; empty: no paragraph
    std::vector<HelpParam> params;       // none: the section says so
    std::string fields_of = {};          // a record taken whose fields get a table; empty: none
    std::vector<HelpParam> fields = {};  // its fields
    std::string returns;                 // the result type
    std::string result;                  // what it holds, on success and on each failure
    std::string example = {};            // Python lines, shown indented; empty: no section
};

std::string query_help(const QueryHelp& help);

// What a failed result holds: of a quote client's snapshot query (other than by an empty
// answer), and of a query over the web API or the account service.
extern const char* const kQuoteQueryFailures;
extern const char* const kRequestFailures;

}  // namespace korvex::py
