// Catalogue records: one row of a downloaded catalogue turned into attributes of the same
// names, and holder classes keeping one catalogue as a process-wide dictionary.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <utility>
#include <vector>

#include "py/support/record.h"

namespace korvex::py {

using FieldTypes = std::vector<std::pair<const char*, const char*>>;

inline const FieldTypes kDomesticProductFields = {
    {"kind_id", "str"}, {"name", "str"}, {"stock_id", "str"}, {"subtype", "str"},
    {"contract_size", "float"}, {"strike_price_decimal_locator", "int"}};

inline void make_holder(nb::module_ m, const char* name) {
    nb::dict attrs;
    attrs[name] = nb::dict();
    make_namespace_class(m, name, attrs);
}

inline void make_row_record(nb::module_ m, const char* name, const char* doc,
                            const FieldTypes& fields) {
    RecordSpec spec{name, doc, {}, RecordKind::FromRow};
    for (const auto& [field, type] : fields) spec.fields.push_back({field, type});
    make_record_class(m, spec);
}

}  // namespace korvex::py
