#include "py/support/interp/reply_json.h"

#include "py/support/interp/attrs.h"
#include "py/support/interp/imported.h"

namespace korvex::py {

nb::object reply_json(nb::handle reply) {
    nb::object text = attr(attr(reply, "data"), "text");
    return korvex::py::imported("json").attr("loads")(text);
}

}  // namespace korvex::py
