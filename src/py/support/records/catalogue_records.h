// Catalogue records: one row of a downloaded catalogue turned into attributes of the same
// names, and holder classes keeping one catalogue as a process-wide dictionary.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "py/support/records/record.h"
#include "py/support/records/row_constructor.h"

namespace korvex::py {

using FieldTypes = std::vector<std::pair<const char*, const char*>>;
using FieldType = std::pair<const char*, const char*>;

inline constexpr FieldType kDomesticProductFields[] = {
    {"kind_id", "str"},         {"name", "str"},
    {"stock_id", "str"},        {"subtype", "str"},
    {"contract_size", "float"}, {"strike_price_decimal_locator", "int"}};

inline constexpr FieldType kForeignProductFields[] = {
    {"exchange", "str"},  {"symbol", "str"},  {"type", "str"},    {"name", "str"},
    {"shortname", "str"}, {"country", "str"}, {"currency", "str"}};

inline constexpr FieldType kExchangeFields[] = {
    {"exchange", "str"}, {"name", "str"}, {"country", "str"}, {"currency", "str"}};

// The domestic contract spells its strike field "stikeprice" (row key and attribute alike).
inline constexpr FieldType kDomesticContractFields[] = {
    {"prod_id", "str"},    {"month", "str"},      {"cp", "str"},       {"stikeprice", "float"},
    {"maxprice", "float"}, {"minprice", "float"}, {"premium", "float"}};

inline constexpr FieldType kForeignContractFields[] = {
    {"exchange", "str"},    {"symbol", "str"}, {"type", "str"},         {"monthyear", "str"},
    {"strikeprice", "str"}, {"cp", "str"},     {"lasttradedate", "str"}};

inline void make_holder(nb::module_ m, const char* name) {
    nb::dict attrs;
    attrs[name] = nb::dict();
    make_namespace_class(m, name, attrs);
}

inline void make_row_record(nb::module_ m, const char* name, const char* doc,
                            std::span<const FieldType> fields, bool shows_fields = false) {
    RecordSpec layout{name, doc, {}, RecordKind::FromRow, shows_fields};
    for (const auto& [field, type] : fields) layout.fields.push_back({field, type});
    make_record_class(m, layout);
}

// A catalogue record whose constructor declares `data` as "dict", like a class written in the
// interpreter, and carries no text of its own.
inline void make_product_record(nb::module_ m, const char* name, const char* doc,
                                std::span<const FieldType> fields) {
    make_row_record(m, name, doc, fields);
    declare_row_constructor(m.attr(name), false);
}

}  // namespace korvex::py
