// Message digests by name: the upper-case identifiers the application passes (SHA256,
// SHA3_256, SHA512_256, ...), matched exactly.
#pragma once

#include <string_view>

#include "core/failure/result.h"
#include "core/sign/handles.h"

namespace korvex::sign {

// REQUIRES: `upper_name` already upper-cased. kNoDigest when it names no digest, kDigestParams
// for an extendable-output function, which has no fixed length without parameters.
Result<MdPtr> find_digest(std::string_view upper_name);

}  // namespace korvex::sign
