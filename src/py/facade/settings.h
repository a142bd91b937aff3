// UserSettings and account: the settings of one login, built from the decoded "/login" reply.
// Every key is required and every value is stored as the reply gives it; the tables keep the
// order of the reply's rows, a later row with the same key replacing the earlier one in place.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include "py/facade/context.h"

namespace korvex::facade {

// Defines parse_version, the record class account and the class UserSettings in korvex.korvex.
void define_settings(nb::module_ m);

}  // namespace korvex::facade
