// The unpacked header of a channel's frames: a record `Header` nested in the channel's class, a
// required field per header field, its documentation the dataclass signature.
// Runs on the caller's thread with the interpreter lock held, and never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>
#include <vector>

namespace korvex::py {

namespace nb = nanobind;

// Builds `Header` in `scope` from (name, type) pairs. `dataclass`: made a data class
// (dataclass_fields.h) as well.
void make_header_record(nb::handle scope,
                        const std::vector<std::pair<const char*, const char*>>& fields,
                        bool dataclass = false);

}  // namespace korvex::py
