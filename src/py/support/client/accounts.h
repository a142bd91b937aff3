// The user's account that a request names: a lookup in the settings' `accounts`, which maps
// each account number of the login to its `account` record. Needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// `accounts.get(actno)` of `settings`: the account record, or none for a value that names no
// account (the caller's refusal). A value that cannot be a key at all (a list, a dict) raises
// TypeError naming it as `what` ("actno", "field 'actno'"), where the lookup would only say
// "unhashable type".
nb::object account_of(nb::handle settings, nb::handle actno, const char* what);

}  // namespace korvex::py
