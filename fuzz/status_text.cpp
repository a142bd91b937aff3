// The failure text of a refused web-API reply, built from the server's body: it starts with
// "HTTP status N", is valid UTF-8 on one line without control characters, and holds at most
// kStatusTextMax code points. The first two input bytes choose the status.
#include <string>

#include "core/http/status_text.h"
#include "fuzz_check.h"

namespace http = korvex::http;

namespace {

// The number of code points of valid UTF-8 text, or -1.
long code_points(std::string_view s) {
    long n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        if (length == 0 || i + length > s.size()) return -1;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
        i += length;
    }
    return n;
}

bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long status = 100 + (data[0] << 8 | data[1]) % 500;
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string text = http::status_text(status, body);
    const std::string head = "HTTP status " + std::to_string(status);
    FUZZ_CHECK(text.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(text.size() == head.size() || text.compare(head.size(), 2, ": ") == 0);
    const long points = code_points(text);
    FUZZ_CHECK(points >= 0);
    FUZZ_CHECK(points <= static_cast<long>(http::kStatusTextMax));
    FUZZ_CHECK(!has_control(text));
    return 0;
}
