// Help texts of a trading client's start(), close() and server methods, in the layout of the
// query help (query_help.h), naming the client's own settings keys and log file from its table.
// Text building only: nothing here calls the interpreter.
#pragma once

#include <string>

namespace korvex::py {

struct TradeClientTable;

// The help of start() of the class `cls`, close(), get_current_server(), get_server_list() and
// set_sever_by_name().
std::string trade_start_help(const char* cls, const TradeClientTable& t);
std::string trade_close_help();
std::string trade_current_server_help(const TradeClientTable& t);
std::string trade_server_list_help(const TradeClientTable& t);
std::string trade_set_server_help(const TradeClientTable& t);

}  // namespace korvex::py
