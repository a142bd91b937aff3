/*
 * Looks up a request's account and words the refusal when it names none, naming the bad value as
 * `what`.
 */
#include "py/support/client/accounts.h"

#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"

namespace korvex::py {

namespace {

constexpr const char* kAccountWanted = "an account number (str)";

}  // namespace

nb::object account_of(nb::handle settings, nb::handle actno, const char* what) {
    // Checked first, so a list fails with TypeError naming `what`.
    require_hashable(actno, what, kAccountWanted);
    return attr(attr(settings, "accounts"), "get")(actno);
}

nb::str no_account_text(nb::handle words, nb::handle actno, const char* what) {
    return refusal_text(words, {{actno, what, kAccountWanted}});
}

}  // namespace korvex::py
