/*
 * Cuts reply units and splits details and push bodies into views of the given text, copying
 * nothing; record_fields reuses split_fields.
 */
#include "core/quote/message.h"

#include "core/text/utf8.h"

namespace korvex::quote {

Result<Unit> cut_unit(std::string_view unit) {
    if (unit.empty()) return Failure{FailureKind::kBadMessage, "empty package"};
    const std::size_t n = text::utf8_prefix_length(unit, unit.front() == 'X' ? 4 : 2);
    return Unit{unit.substr(0, n), unit.substr(n)};
}

void split_fields(std::string_view detail, std::vector<std::string_view>& out) {
    out.clear();
    for (;;) {
        const std::size_t at = detail.find('@');
        // With no "@" left, substr(0, npos) keeps the rest, so "a@@b" gives a, an empty field and
        // b.
        out.push_back(detail.substr(0, at));
        if (at == std::string_view::npos) return;
        detail.remove_prefix(at + 1);
    }
}

void record_fields(std::string_view detail, std::vector<std::string_view>& out) {
    split_fields(detail, out);
    // Here out always holds at least one field, so back() is valid.
    if (out.back().ends_with(kEndChar)) out.back().remove_suffix(kEndChar.size());
}

void split_packages(std::string_view body, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t bar = body.find('|');
    while (bar != std::string_view::npos) {
        const std::size_t next = body.find('|', bar + 1);
        // Text before the first "|" is dropped: "h|a|b" gives a and b, and a body without "|"
        // gives no packages.
        out.push_back(body.substr(bar + 1, next == std::string_view::npos ? next : next - bar - 1));
        bar = next;
    }
}

}  // namespace korvex::quote
