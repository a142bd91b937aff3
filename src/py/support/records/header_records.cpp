/*
 * Builds the Value record `Header` in `scope`, copying each row's name, type and code set into a
 * Field, and uses the dataclass-style signature as its docstring.
 */
#include "py/support/records/header_records.h"

#include "py/support/records/record.h"

namespace korvex::py {

void make_header_record(nb::handle scope, const std::vector<FieldRow>& fields, bool dataclass) {
    RecordSpec layout{.name = "Header",
                      .doc = "",
                      .fields = {},
                      .kind = RecordKind::Value,
                      .dataclass = dataclass};
    for (const auto& [name, type, codes] : fields) {
        Field f{name, type};
        f.codes = codes;
        layout.fields.push_back(std::move(f));
    }
    layout.doc = dataclass_doc(layout.name, layout.fields);
    make_record_class(scope, std::move(layout));
}

}  // namespace korvex::py
