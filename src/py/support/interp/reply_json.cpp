#include "py/support/interp/reply_json.h"

#include "py/support/interp/attrs.h"

namespace korvex::py {

nb::object reply_json(nb::handle reply) {
    nb::object text = attr(attr(reply, "data"), "text");
    return nb::module_::import_("json").attr("loads")(text);
}

}  // namespace korvex::py
