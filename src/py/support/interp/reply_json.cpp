/*
 * Parses a reply's body text with `json.loads`, called with signals deferred until it returns.
 */
#include "py/support/interp/reply_json.h"

#include "py/support/interp/attrs.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interrupt_deferred.h"

namespace korvex::py {

nb::object json_loads(nb::handle text) {
    nb::object loads = korvex::py::imported("json").attr("loads");
    return call_interrupt_deferred(loads, text);
}

nb::object reply_json(nb::handle reply) {
    return json_loads(attr(attr(reply, "data"), "text"));
}

}  // namespace korvex::py
