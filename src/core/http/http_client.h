// Synchronous HTTP(S) requests on libcurl, loaded at the first one (curl_library.h). https checks
// the server's certificate and name against the system's certificate store (or a given CA file). A
// request gives the reply that came, 2xx or not, or the failure (kRequest) that stopped one
// coming: a refused port, a time-out, a cancel, a reply too large.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure/result.h"

namespace korvex::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The largest reply body a request keeps, counted as it is handed over (after any content
// decoding): far above any reply of the web API or the account service. A longer reply, or one
// whose Content-Length announces more, ends the transfer as "reply larger than N bytes".
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;

struct Options {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds timeout{30000};  // the whole request, connect included
    std::string cafile;                        // empty: the system store
    // Asked from the requesting thread at least every 50 ms while the transfer waits; true
    // ends the request at once, as "request cancelled". None: the request is never cancelled.
    std::function<bool()> cancelled;
};

struct Request {
    bool post = true;  // false: GET
    std::string url;
    std::string body;
    std::string content_type;
};

struct Reply {
    long status = 0;  // HTTP status
    std::string body;
    // Not 2xx: status_text() of the reply (address_too_long_text() for a 414, which names a
    // field of the address and sizes); never holds a value of the request.
    std::string refusal;

    bool ok() const { return status >= 200 && status < 300; }
};

// The failure's text never holds request data.
Result<Reply> perform(const Request& request, const Options& options);

// Form fields as application/x-www-form-urlencoded text, every name and value percent-encoded;
// kLibrary when libcurl cannot be loaded (curl_library.h), kNoMemory when it cannot encode one.
Result<std::string> form_encode(const Fields& fields);

// The account service request: {"code": code, "body": {"TAG0": ..., ...}}, keys in the given
// order. REQUIRES: valid UTF-8.
std::string account_query_json(std::string_view code, const Fields& body);

}  // namespace korvex::http
