// The unpacked header of a channel's frames: a record `Header` nested in the channel's class, a
// required field per header field, its documentation the dataclass signature.
// Runs on the caller's thread with the interpreter lock held, and never releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "py/support/records/record.h"

namespace korvex::py {

namespace nb = nanobind;

// Builds `Header` in `scope` from its fields' rows. `dataclass`: made a data class
// (dataclass_fields.h) as well.
void make_header_record(nb::handle scope, const std::vector<FieldRow>& fields,
                        bool dataclass = false);

}  // namespace korvex::py
