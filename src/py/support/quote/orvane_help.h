// Help texts of the foreign futures quote client's queries and subscriptions, from the rows of
// its tables, in the layout of query_help.h. Text building only: nothing here calls the
// interpreter.
#pragma once

#include <string>

#include "py/support/quote/orvane_requests.h"

namespace korvex::py::orvane {

std::string query_help(const QueryRow& row);
std::string subscribe_help(const SubscribeRow& row);

}  // namespace korvex::py::orvane
