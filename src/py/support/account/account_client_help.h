// Help texts of an account client's start(), close() and server methods, in the layout of the
// query help (query_help.h), naming the client's own settings keys, log file and texts from its
// table. Text building only: nothing here calls the interpreter.
#pragma once

#include <string>

namespace korvex::py {

struct AccountClientTable;

std::string account_start_help(const AccountClientTable& t);
std::string account_close_help();
std::string account_current_server_help(const AccountClientTable& t);
std::string account_server_list_help(const AccountClientTable& t);
std::string account_set_server_help(const AccountClientTable& t);

}  // namespace korvex::py
