#include "core/http/status_text.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace korvex::http {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points of possibly malformed UTF-8; each malformed sequence yields U+FFFD.
std::vector<char32_t> decode(std::string_view bytes) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
        std::size_t n = 1;
        for (; length > 1 && n < length && i + n < bytes.size(); ++n) {
            const auto next = static_cast<unsigned char>(bytes[i + n]);
            if ((next & 0xC0) != 0x80) break;
            point = (point << 6) | (next & 0x3F);
        }
        const bool whole = length != 0 && n == length;
        const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
        const bool invalid = point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF);
        if (!whole || overlong || invalid) {
            out.push_back(kReplacement);
            i += length == 0 ? 1 : n;
            continue;
        }
        out.push_back(point);
        i += length;
    }
    return out;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Control characters (C0, DEL, C1), white space and line or paragraph separators.
bool is_blank(char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The "error" text of a JSON object, else its "message" text; empty texts do not count.
std::optional<std::string> json_explanation(std::string_view body) {
    const auto reply = nlohmann::json::parse(body, nullptr, false);
    if (!reply.is_object()) return std::nullopt;
    for (const char* key : {"error", "message"}) {
        const auto found = reply.find(key);
        if (found != reply.end() && found->is_string() &&
            !found->get_ref<const std::string&>().empty())
            return found->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

std::string status_text(long status, std::string_view body) {
    std::string text = "HTTP status " + std::to_string(status);
    const auto explanation = json_explanation(body);
    std::vector<char32_t> points = decode(explanation ? std::string_view(*explanation) : body);

    std::vector<char32_t> line;  // blanks collapsed, none at either end
    for (char32_t c : points) {
        if (!is_blank(c))
            line.push_back(c);
        else if (!line.empty() && line.back() != U' ')
            line.push_back(U' ');
    }
    if (!line.empty() && line.back() == U' ') line.pop_back();
    if (line.empty()) return text;

    text += ": ";
    const std::size_t room = kStatusTextMax - text.size();  // the prefix is ASCII
    const bool cut = line.size() > room;
    std::size_t keep = cut ? room - 3 : line.size();
    while (cut && keep > 0 && line[keep - 1] == U' ') --keep;
    for (std::size_t i = 0; i < keep; ++i) encode(line[i], text);
    if (cut) text += "...";
    return text;
}

}  // namespace korvex::http
