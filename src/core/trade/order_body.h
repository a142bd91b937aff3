// The "200" order request body and the text that is signed, from the text forms of the 29
// request fields in wire order. The body is each field's UTF-8 bytes followed by 0x01 (the last
// field too); the signed text is every field but oridata and signdata, each followed by a blank.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex::trade {

inline constexpr std::size_t kOrderFieldCount = 29;
inline constexpr std::array<const char*, kOrderFieldCount> kOrderFields = {
    "exectype",      "orderno",   "productkind", "brokerid", "investoracno", "subact",
    "productid",     "bs",        "ordertype",   "price",    "orderqty",     "ordercondition",
    "opencloseflag", "ae",        "odrsrc",      "odrmedia", "order_src",    "infor_src",
    "device",        "flowgroup", "tradedate",   "ip",       "id",           "oridata",
    "signdata",      "note",      "op",          "aeflag",   "loginid"};
inline constexpr std::size_t kOridataIndex = 23;
inline constexpr std::size_t kSigndataIndex = 24;

using OrderTexts = std::array<std::string_view, kOrderFieldCount>;

std::string order_body(const OrderTexts& fields);
std::string signed_text(const OrderTexts& fields);

// Index of the first field holding a control character (below 0x20), which would break the
// field layout on the wire.
std::optional<std::size_t> field_with_control(const OrderTexts& fields);

// The same rules over any request's field list (the foreign "210" request has 40 fields);
// `oridata` and `signdata` are the indices the signed text leaves out.
std::string order_body(std::span<const std::string_view> fields);
std::string signed_text(std::span<const std::string_view> fields, std::size_t oridata,
                        std::size_t signdata);
std::optional<std::size_t> field_with_control(std::span<const std::string_view> fields);

}  // namespace korvex::trade
