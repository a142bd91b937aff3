/*
 * Builds an order request body and the text to be signed from field texts, and finds the first
 * field that holds a control byte. The OrderTexts overloads forward to the span versions with the
 * domestic oridata and signdata indices; any other field list calls the span versions directly.
 */
#include "core/trade/order_body.h"

namespace korvex::trade {

std::string order_body(const OrderTexts& fields) {
    return order_body(std::span<const std::string_view>(fields));
}

std::string signed_text(const OrderTexts& fields) {
    return signed_text(std::span<const std::string_view>(fields), kOridataIndex, kSigndataIndex);
}

std::optional<std::size_t> field_with_control(const OrderTexts& fields) {
    return field_with_control(std::span<const std::string_view>(fields));
}

std::string order_body(std::span<const std::string_view> fields) {
    // One separator per field plus every field's bytes; for example "ab" and "c" reserve 5 bytes
    // for "ab\x01c\x01".
    std::size_t size = fields.size();
    for (auto f : fields) size += f.size();
    std::string out;
    out.reserve(size);
    for (auto f : fields) {
        out += f;
        out += '\x01';
    }
    return out;
}

std::string signed_text(std::span<const std::string_view> fields, std::size_t oridata,
                        std::size_t signdata) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Both index arguments are skipped wherever they fall; an index past the end skips
        // nothing.
        if (i == oridata || i == signdata) continue;
        out += fields[i];
        out += ' ';
    }
    return out;
}

std::optional<std::size_t> field_with_control(std::span<const std::string_view> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (unsigned char c : fields[i])
            if (c < 0x20) return i;
    return std::nullopt;
}

}  // namespace korvex::trade
