// The failure text of a reply whose status is not 2xx: "HTTP status N: " and the server's
// explanation, on one line and at most kStatusTextMax characters (code points). Built from the
// reply alone, so no request data can enter it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex::http {

inline constexpr std::size_t kStatusTextMax = 200;

// The explanation is the JSON "error" or "message" text (not empty) of a JSON object body, else
// the body itself; bytes that are not UTF-8 become U+FFFD, control characters and runs of white
// space one blank. Without an explanation the text is "HTTP status N". A cut text ends in "...".
std::string status_text(long status, std::string_view body);

}  // namespace korvex::http
