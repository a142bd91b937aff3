// The help texts of Korvex's methods. Each starts with the method's published title (and the
// tables published with it), then says what the method does, what each parameter is, what it
// returns and how it fails. Text building only: nothing here calls the interpreter.
#pragma once

#include <string>

namespace korvex::facade {

struct ClientEntry;

// The help of Korvex's constructor: what the facade is, its clients, login and logout, and its
// callback.
std::string korvex_init_help();

extern const char* const kLoginHelp;
extern const char* const kDomesticContractsHelp;
extern const char* const kForeignContractsHelp;

std::string domestic_products_help();
std::string foreign_products_help();
std::string exchanges_help();
std::string logout_help();
std::string accounts_help();
// The help of the relay of client `c`'s errors (`kelmark_on_error`, ...).
std::string relay_help(const ClientEntry& c);

}  // namespace korvex::facade
