// Help texts of the stock quote client's queries and subscriptions, from the rows of its tables,
// in the layout of query_help.h. Text building only: nothing here calls the interpreter.
#pragma once

#include <span>
#include <string>

#include "py/support/quote/tessaly_inbound.h"
#include "py/support/quote/tessaly_requests.h"

namespace korvex::py::tessaly {

std::string query_doc(const QueryRow& row);
// The help of the subscription `row`, registering under `codes`, whose pushes reach the callbacks
// of `targets`; for an index, with the table of index names and codes `indices`.
std::string subscribe_help(const SubscribeRow& row, const KindCodes& codes,
                           const TargetNames& targets, std::span<const char* const[2]> indices);

}  // namespace korvex::py::tessaly
