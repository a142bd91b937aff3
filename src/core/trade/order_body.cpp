#include "core/trade/order_body.h"

namespace korvex::trade {

std::string order_body(const OrderTexts& fields) {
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

std::string signed_text(const OrderTexts& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i == kOridataIndex || i == kSigndataIndex) continue;
        out += fields[i];
        out += ' ';
    }
    return out;
}

std::optional<std::size_t> field_with_control(const OrderTexts& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (unsigned char c : fields[i])
            if (c < 0x20) return i;
    return std::nullopt;
}

}  // namespace korvex::trade
