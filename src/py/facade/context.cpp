// The facade's shared steps (context.h), and the one handle of korvex.korvex's namespace.
#include "py/facade/context.h"

namespace korvex::facade {

// Constant-initialised, so without a guard (design.md, Threads); set by the module's load.
nb::handle& module_globals() {
    static nb::handle globals;
    return globals;
}

nb::object global(const char* name) {
    return py::lookup_global(module_globals(), name);
}

nb::str prefixed(const char* prefix, nb::handle value) {
    return nb::borrow<nb::str>(concat(nb::str(prefix), text_of(value)));
}

void log(nb::handle self, nb::handle text) {
    logger_of(self).attr("log")(text);
}

// Logs through the facade's logger when it has one (truth test).
void log_if_logger(nb::handle self, nb::handle text) {
    nb::object logger = logger_of(self);
    if (is_true(logger)) logger.attr("log")(text);
}

}  // namespace korvex::facade
