#include "core/http/status_text.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/ascii.h"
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

// Where `needle` (lower case) starts in `s` at or after `from`, in any case; npos if nowhere.
std::size_t find_nocase(std::string_view s, std::string_view needle, std::size_t from) {
    for (std::size_t i = from; i + needle.size() <= s.size(); ++i)
        if (text::starts_with_nocase(s.substr(i), needle)) return i;
    return std::string_view::npos;
}

// Whether a body is an HTML page: after white space (and a byte order mark), "<!doctype html"
// or "<html", in any case.
bool is_html(std::string_view body) {
    const std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    body.remove_prefix(start);
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    return text::starts_with_nocase(body, "<!doctype html") ||
           text::starts_with_nocase(body, "<html");
}

// The lower-case name of the opening tag whose '<' is at `at` ("" for a closing tag or another
// construct).
std::string tag_name(std::string_view page, std::size_t at) {
    std::string name;
    for (std::size_t i = at + 1; i < page.size(); ++i) {
        const char c = text::ascii_lower(page[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) break;
        name += c;
    }
    return name;
}

// Reads the character reference at `at` ('&') into `out` and returns where the text goes on;
// what is not a reference it knows stays as written.
std::size_t read_reference(std::string_view page, std::size_t at, std::string& out) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
        {"&quot;", '"'}, {"&apos;", '\''}, {"&nbsp;", ' '}};
    for (const auto& [name, c] : kNamed)
        if (text::starts_with_nocase(page.substr(at), name)) {
            out += c;
            return at + name.size();
        }
    std::size_t i = at + 1;
    if (i < page.size() && page[i] == '#') {
        const bool hex = i + 1 < page.size() && text::ascii_lower(page[i + 1]) == 'x';
        i += hex ? 2 : 1;
        char32_t code = 0;
        std::size_t digits = 0;
        for (; i < page.size() && digits < 7; ++i, ++digits) {
            const char c = text::ascii_lower(page[i]);
            const int d = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                        : -1;
            if (d < 0) break;
            code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        if (digits > 0 && i < page.size() && page[i] == ';' && code <= 0x10FFFF &&
            (code < 0xD800 || code > 0xDFFF)) {
            encode(code, out);
            return i + 1;
        }
    }
    out += '&';
    return at + 1;
}

// The text of an HTML page: every tag a blank, its head, scripts, styles and comments left out,
// character references read.
std::string html_text(std::string_view page) {
    constexpr auto npos = std::string_view::npos;
    std::string out;
    std::size_t i = 0;
    while (i < page.size()) {
        if (page[i] == '&') {
            i = read_reference(page, i, out);
            continue;
        }
        if (page[i] != '<') {
            out += page[i++];
            continue;
        }
        out += ' ';
        if (page.compare(i, 4, "<!--") == 0) {
            const std::size_t end = page.find("-->", i + 4);
            i = end == npos ? page.size() : end + 3;
            continue;
        }
        const std::string name = tag_name(page, i);
        const std::size_t close = page.find('>', i);
        if (close == npos) break;
        i = close + 1;
        if (name == "head" || name == "script" || name == "style") {
            const std::size_t end = find_nocase(page, "</" + name, i);
            const std::size_t end_close = end == npos ? npos : page.find('>', end);
            i = end_close == npos ? page.size() : end_close + 1;
        }
    }
    return out;
}

// A name of the query string as the text may show it: letters, digits and "_.-", at most 40.
std::string shown_name(std::string_view name) {
    std::string out;
    for (char c : name.substr(0, 40))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '.' || c == '-')
            out += c;
    return out;
}

}  // namespace

std::string status_text(long status, std::string_view body) {
    std::string text = "HTTP status " + std::to_string(status);
    const auto explanation = json_explanation(body);
    std::string page;
    std::string_view said = body;
    if (explanation)
        said = *explanation;
    else if (is_html(body))
        said = page = html_text(body);
    std::vector<char32_t> points = text::decode_utf8_replacing(said);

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

std::string address_too_long_text(std::string_view url) {
    std::string text = "HTTP status 414: the request's address is too long for the server (" +
                       std::to_string(url.size()) + " bytes";
    const std::size_t mark = url.find('?');
    std::string_view query = mark == std::string_view::npos ? "" : url.substr(mark + 1);
    std::string_view longest_name;
    std::size_t longest = 0;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.size() - eq - 1 > longest) {
            longest = pair.size() - eq - 1;
            longest_name = pair.substr(0, eq);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    const std::string name = shown_name(longest_name);
    if (!name.empty())
        text += "; the value of " + name + " takes " + std::to_string(longest) + " of them";
    return text + ")";
}

}  // namespace korvex::http
