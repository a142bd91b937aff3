// The JSON value of a web reply, as the interpreter's json module reads it (JSON that becomes
// Python objects). Raises what json.loads raises; needs the interpreter lock. The decoder is
// Python code whose errors its callers answer as failures: it runs with the signals held back
// (interrupt_deferred.h), so that what a signal's handler raises meanwhile comes out as the
// handler's, after it, and reaches the caller.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// json.loads(text).
nb::object json_loads(nb::handle text);

// json.loads(reply.data.text) of a successful reply.
nb::object reply_json(nb::handle reply);

}  // namespace korvex::py
