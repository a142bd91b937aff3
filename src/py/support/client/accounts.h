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

// The refusal of an `actno` that names no account: the client's `words` (its Error.MSG005),
// followed by what was wrong where `actno` was no text ("...: actno must be an account number
// (str), not int").
nb::str no_account_text(nb::handle words, nb::handle actno, const char* what);

}  // namespace korvex::py
