// Help texts of the domestic futures quote client's queries and subscriptions, from the rows of
// its tables, in the layout of query_help.h. Text building only: nothing here calls the
// interpreter.
#pragma once

#include <string>

#include "py/support/quote/pelquin_requests.h"

namespace korvex::py::pelquin {

std::string query_help(const QueryRow& row);
std::string subscribe_help(const SubscribeRow& row);

}  // namespace korvex::py::pelquin
