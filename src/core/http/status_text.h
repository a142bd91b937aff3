// The failure text of a reply whose status is not 2xx: "HTTP status N: " and the server's
// explanation, on one line and at most kStatusTextMax characters (code points). Built from the
// reply alone, so no request data can enter it; but for a request's address too long for the
// server (414), which names the field whose value made it so, and sizes, never a value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex::http {

inline constexpr std::size_t kStatusTextMax = 200;

// The explanation is the JSON "error" or "message" text (not empty) of a JSON object body, the
// text of an HTML page (its head, scripts, styles, comments and tags left out), else the body
// itself; bytes that are not UTF-8 become U+FFFD, control characters and runs of white space one
// blank. Without an explanation the text is "HTTP status N". A cut text ends in "...".
std::string status_text(long status, std::string_view body);

// The text of a 414 for the request `url`: "HTTP status 414: the request's address is too long
// for the server (N bytes; the value of <field> takes M of them)", the field being the query
// string's longest value's (none named without a query string).
std::string address_too_long_text(std::string_view url);

}  // namespace korvex::http
