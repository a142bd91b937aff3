// The seven data kinds of the domestic futures-quote channel and their record layouts. Kinds are
// listed in the client's fixed order 020, 021, 022, 023, 060, 080, 082; reply data codes of
// different kinds never overlap, so a code selects at most one kind.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/failure/result.h"

namespace korvex::quote {

enum class FieldType { Text, Price, Qty };

struct FieldSpec {
    const char* name;
    FieldType type;
};

struct KindSpec {
    const char* key;                     // "020"
    const char* request_code;            // "20"
    const char* x_code;                  // "X020", or null for kinds without an X variant
    std::array<const char*, 2> replies;  // reply data codes; the second may be null
    const char* record;                  // record class name
    const char* callback;                // push callback attribute
    std::span<const FieldSpec> fields;   // record layout, in received order
};

constexpr std::size_t kKindCount = 7;
extern const std::array<KindSpec, kKindCount> kKinds;

// Index into kKinds of the kind a reply or push data code belongs to, or -1.
int kind_of(std::string_view code);

// Index of a record class name in kKinds, or -1.
int kind_of_record(std::string_view record);

// A product id of six or more characters whose fifth character is "x" or "X".
// REQUIRES: valid UTF-8.
bool is_x_product(std::string_view productid);

// One received field read by its layout type: a price or quantity is parsed, text taken as it is.
struct FieldValue {
    std::string_view text;
    double price = 0;
    std::int64_t qty = 0;
};

// Reads `fields` (one data piece or package, in received order) into `out` by the layout of
// `kind`. The end character that closes the last field of a piece is not part of its value.
// Fields beyond the layout are ignored. kBadMessage, naming the record, when fewer fields
// arrive or a numeric field does not read as a number (blank reads as 0).
Result<void> read_record(const KindSpec& kind, const std::vector<std::string_view>& fields,
                         std::vector<FieldValue>& out);

}  // namespace korvex::quote
