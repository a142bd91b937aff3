// The JSON value of a web reply, as the interpreter's json module reads it (JSON that becomes
// Python objects). Raises what json.loads raises; needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

namespace korvex::py {

namespace nb = nanobind;

// json.loads(reply.data.text) of a successful reply.
nb::object reply_json(nb::handle reply);

}  // namespace korvex::py
