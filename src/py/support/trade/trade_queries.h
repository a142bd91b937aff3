// A trading client's report queries of the web API (query_reply, query_match): their refusals,
// the request, the rows made records, and their methods with their help texts. Called on the
// application's thread with the interpreter lock held, released while the web API answers.
#pragma once

#include "py/support/trade/trade_client.h"

namespace korvex::py {

class MethodTable;

// Defines query_reply and then query_match, from the table's reply_query and match_query.
// REQUIRES: `t` lives as long as the process.
void def_report_queries(MethodTable& methods, const TradeClientTable& t);

}  // namespace korvex::py
