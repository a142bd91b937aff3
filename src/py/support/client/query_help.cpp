/*
 * Builds a method's help text in Markdown from a QueryHelp. The text has an optional title and
 * paragraph, then a parameter table or "None.", then an optional table of a record's fields. After
 * that come the Returns section and an optional example, indented as a code block. The two failure
 * texts are shared wording for what a failed result holds.
 */
#include "py/support/client/query_help.h"

namespace korvex::py {

const char* const kQuoteQueryFailures =
    "Otherwise ok is False, `data` None, and `error` one of: `Error.MSG011` (client not started, "
    "service not granted, or closed), `Error.MSG014` (not connected, or its log-in failed), "
    "\"timeout\" (no answer within the client's `timeoutinterval` seconds: 30 unless the "
    "application sets that attribute of the client, as in `k.pelquin.timeoutinterval = 5`), or "
    "the exception that ended the query.";

const char* const kRequestFailures =
    "Otherwise ok is False, `data` None, and `error` one of: `Error.MSG011` (client not "
    "started, service not granted, or closed), `Error.MSG012` (the client's request budget of "
    "the minute is spent), `Error.MSG005` (not one of the user's accounts), the server's error "
    "text, or the exception that ended the query.";

namespace {

// A header row whose first column is named `first`, a separator row, then one row per entry; an
// empty list gives only the two header rows.
std::string table(const char* first, const std::vector<HelpParam>& rows) {
    std::string text = std::string("| ") + first + " | Type | Description |\n| --- | --- | --- |\n";
    for (const HelpParam& p : rows)
        text += std::string("| ") + p.name + " | " + p.type + " | " + p.text + " |\n";
    return text;
}

}  // namespace

std::string query_help(const QueryHelp& help) {
    std::string text;
    if (!help.title.empty()) text += help.title + "\n\n";
    if (!help.about.empty()) text += help.about + "\n\n";
    text += "##### Parameters\n\n";
    text += help.params.empty() ? "None.\n" : table("Name", help.params);
    // The fields table follows fields_of alone: it is printed, even with no rows, whenever
    // fields_of is set.
    if (!help.fields_of.empty())
        text += "\n##### Fields of " + help.fields_of + "\n\n" + table("Field", help.fields);
    text += "\n##### Returns\n\n" + help.returns + "\n\n" + help.result + "\n";
    // Without an example the text ends with the result paragraph and its newline.
    if (help.example.empty()) return text;
    text += "\n##### Example\n\n";
    std::size_t start = 0;
    // Indents each line of the example by four spaces: "a()\nb()" gives "    a()\n    b()\n". A
    // trailing newline adds no empty line, because start then equals the size and the loop stops.
    while (start < help.example.size()) {
        std::size_t end = help.example.find('\n', start);
        if (end == std::string::npos) end = help.example.size();
        text += "    " + help.example.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return text;
}

}  // namespace korvex::py
