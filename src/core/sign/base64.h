// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <string>
#include <string_view>

#include "core/failure/result.h"

namespace korvex::sign {

std::string base64_encode(std::string_view bytes);

// Lenient decoding: characters outside the alphabet are skipped, the first complete padding
// ends the input, and a last group that cannot be completed is refused. A byte outside ASCII
// fails as kNotAscii, wrong padding as kBadBase64.
Result<std::string> base64_decode_lenient(std::string_view text);

}  // namespace korvex::sign
