#include "py/support/client/accounts.h"

#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"

namespace korvex::py {

nb::object account_of(nb::handle settings, nb::handle actno, const char* what) {
    require_hashable(actno, what, "an account number (str)");
    return attr(attr(settings, "accounts"), "get")(actno);
}

}  // namespace korvex::py
