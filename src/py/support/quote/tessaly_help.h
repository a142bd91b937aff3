// Help texts of the stock quote client's queries and subscriptions, from the rows of its tables,
// in the layout of query_help.h. Text building only: nothing here calls the interpreter.
#pragma once

#include <span>
#include <string>

#include "py/support/quote/tessaly_requests.h"

namespace korvex::py::tessaly {

std::string query_doc(const QueryRow& row);
// The help of a stock subscription titled `title`.
std::string stock_doc(const char* title);
// The help of an index subscription titled `title`, with the table of index names and codes
// `rows`.
std::string index_doc(const char* title, std::span<const char* const[2]> rows);

}  // namespace korvex::py::tessaly
