// Help texts of the methods every quote client has (start, close, the server choice and, with
// one subscription list, get_subscribe), from the client's table, in the layout of query_help.h.
// Text building only: nothing here calls the interpreter.
#pragma once

#include <string>

#include "py/support/quote/quote_client.h"

namespace korvex::py {

std::string start_help(const QuoteClientTable& t);
std::string close_help(const QuoteClientTable& t);
std::string current_server_help(const QuoteClientTable& t);
std::string server_list_help(const QuoteClientTable& t);
std::string set_server_help(const QuoteClientTable& t);
std::string subscribe_list_help(const QuoteClientTable& t);
// The opening of what a subscription's help says it answers: the pair, when it is (True, ""),
// and its first refusal.
std::string subscription_answers();

// What a client that is not enabled answers, told to on_error too: "(False, `Error.MSG011`) ...".
extern const char* const kQuoteNotEnabled;

}  // namespace korvex::py
