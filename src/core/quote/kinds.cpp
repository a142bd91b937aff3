/*
 * Holds the record layout of each quote kind and reads one record's fields by it into values.
 * kind_of maps a data code to a kind, kind_of_record maps a record name back, and read_record
 * checks the field count, then parses each Price field as a float and each Qty field as a number,
 * keeping Text fields as text.
 */
#include "core/quote/kinds.h"

#include <string>

#include "core/quote/message.h"
#include "core/text/number.h"

namespace korvex::quote {

namespace {

using enum FieldType;

// The values vector follows this order, one value per field.
constexpr FieldSpec kTrade[] = {{"prodid", Text},
                                {"matchtime", Text},
                                {"matchprice", Price},
                                {"matchqty", Qty},
                                {"matchtotalqty", Qty}};
constexpr FieldSpec kHighLow[] = {
    {"prodid", Text}, {"matchtime", Text}, {"dayhighprice", Price}, {"daylowprice", Price}};
constexpr FieldSpec kOpen[] = {{"prodid", Text}, {"matchtime", Text}, {"openprice", Price}};
constexpr FieldSpec kIndex[] = {{"indexid", Text}, {"indextime", Text}, {"indexvalue", Price}};
constexpr FieldSpec kBook[] = {
    {"prodid", Text},       {"matchtime", Text}, {"bidprice1", Price},   {"bidqty1", Qty},
    {"bidprice2", Price},   {"bidqty2", Qty},    {"bidprice3", Price},   {"bidqty3", Qty},
    {"bidprice4", Price},   {"bidqty4", Qty},    {"bidprice5", Price},   {"bidqty5", Qty},
    {"offerprice1", Price}, {"offerqty1", Qty},  {"offerprice2", Price}, {"offerqty2", Qty},
    {"offerprice3", Price}, {"offerqty3", Qty},  {"offerprice4", Price}, {"offerqty4", Qty},
    {"offerprice5", Price}, {"offerqty5", Qty}};

}  // namespace

// Indices into this table are the kinds that items carry; entries 2 and 6 reuse the trade and book
// layouts.
const std::array<KindSpec, kKindCount> kKinds = {{
    {"020", "20", "X020", {"21", "51"}, "DTickDataTrade", "on_tick_data_trade", kTrade},
    {"021", "21", "X021", {"25", "55"}, "DTickDataHighLow", "on_tick_data_high_low", kHighLow},
    {"022",
     "22",
     nullptr,
     {"27", "57"},
     "DTickDataBeforeTrade",
     "on_tick_data_before_trade",
     kTrade},
    {"023", "23", nullptr, {"26", "56"}, "DTickDataOpen", "on_tick_data_open", kOpen},
    {"060", "60", "X060", {"15", nullptr}, "DIndexData", "on_index_data", kIndex},
    {"080", "80", "X080", {"22", "52"}, "DTickDataBidOffer", "on_tick_data_bid_offer", kBook},
    {"082",
     "82",
     nullptr,
     {"28", "58"},
     "DTickDataBeforeBidOffer",
     "on_tick_data_before_bid_offer",
     kBook},
}};

// Matches either reply code (a null one skipped) or the x code, in table order, never the request
// code: "51" gives 0, "15" gives 4, and "21" gives 0 though it is entry 1's request code.
int kind_of(std::string_view code) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        const KindSpec& k = kKinds[i];
        for (const char* r : k.replies)
            if (r && code == r) return static_cast<int>(i);
        if (k.x_code && code == k.x_code) return static_cast<int>(i);
    }
    return -1;
}

// Exact match on the record name, or -1: "DIndexData" gives 4.
int kind_of_record(std::string_view record) {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (record == kKinds[i].record) return static_cast<int>(i);
    return -1;
}

// Counts characters by skipping UTF-8 continuation bytes: true only when the fifth character is x
// or X and a sixth follows, so "ABCDxZ" is true and "ABCDx" false.
bool is_x_product(std::string_view id) {
    std::size_t chars = 0;
    bool fifth_is_x = false;
    for (unsigned char c : id) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        ++chars;
        if (chars == 5) fifth_is_x = c == 'x' || c == 'X';
        if (chars >= 6) return fifth_is_x;
    }
    return false;
}

namespace {

// The failures of read_record, out of its way.
[[gnu::cold, gnu::noinline]] Failure too_few_fields(const KindSpec& kind, std::size_t got) {
    return {FailureKind::kBadMessage, std::string(kind.record) + " expects " +
                                          std::to_string(kind.fields.size()) + " fields, got " +
                                          std::to_string(got)};
}

[[gnu::cold, gnu::noinline]] Failure not_a_number(const KindSpec& kind, const FieldSpec& f,
                                                  std::string_view text) {
    return {FailureKind::kBadMessage, std::string(kind.record) + "." + f.name +
                                          ": not a number: '" + std::string(text) + "'"};
}

}  // namespace

Result<void> read_record(const KindSpec& kind, const std::vector<std::string_view>& fields,
                         std::vector<FieldValue>& out) {
    // Fields past the layout are ignored; too few fail before out is touched.
    if (fields.size() < kind.fields.size()) return too_few_fields(kind, fields.size());
    out.resize(kind.fields.size());
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        std::string_view text = fields[i];
        // Only the last received field can carry the end character, and only when the layout
        // reaches it.
        if (i + 1 == fields.size() && text.ends_with(kEndChar)) text.remove_suffix(1);
        FieldValue& v = out[i];
        v.text = text;
        const FieldSpec& f = kind.fields[i];
        // Text fields are taken as received, with no parse.
        if (f.type == Text) continue;
        bool ok = false;
        if (f.type == Price) {
            auto p = text::parse_float(text);
            if ((ok = p.has_value())) v.price = *p;
        } else {
            auto q = text::parse_number(text);
            if ((ok = q.has_value())) v.qty = *q;
        }
        // The first bad field stops the read; out then holds the fields before it and this one's
        // text.
        if (!ok) return not_a_number(kind, f, text);
    }
    return success();
}

}  // namespace korvex::quote
