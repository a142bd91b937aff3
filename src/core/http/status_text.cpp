#include "core/http/status_text.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/text/utf8.h"

namespace korvex::http {

namespace {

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
    std::vector<char32_t> points =
        text::decode_utf8_replacing(explanation ? std::string_view(*explanation) : body);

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
