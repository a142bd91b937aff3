// Help texts of the domestic futures quote client's queries and subscriptions, from the rows of
// its tables, in the layout of query_help.h. Text building only: nothing here calls the
// interpreter.
#pragma once

#include <span>
#include <string>

#include "py/support/quote/pelquin_requests.h"

namespace korvex::py::pelquin {

std::string query_help(const QueryRow& row);
std::string subscribe_help(const SubscribeRow& row);
// The help of a list's method, naming the rows of `subscribes` that keep that list.
std::string list_help(const ListRow& row, std::span<const SubscribeRow> subscribes);

}  // namespace korvex::py::pelquin
