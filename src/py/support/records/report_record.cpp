/*
 * Builds the constructor help of report classes from their field table and accepted input.
 */
#include "py/support/records/report_record.h"

namespace korvex::py {

// Trimmed fields are named in field order after the base text. Coded fields are collected and
// handed to with_codes after the closing period. For example, ExactList input with a trimmed field
// `side` ends "..., side trimmed of blanks."
std::string report_init_doc(std::span<const ReportField> fields, ReportInput input) {
    std::string doc =
        std::string(
            "Reads one received report: `data` holds its texts, field by field in the "
            "order of the declared fields (") +
        (input == ReportInput::ExactList ? "exactly a list" : "a list or a tuple") +
        "; further items are ignored, and a shorter one raises IndexError). Prices and "
        "quantities are read by Common.parse_float and Common.parse_number, the other fields "
        "kept as received";
    std::vector<CodedField> coded;
    for (const ReportField& f : fields) {
        if (f.conv == Conv::Trimmed) doc += std::string(", ") + f.name + " trimmed of blanks";
        if (f.codes) coded.push_back({f.name, f.codes});
    }
    return with_codes(doc + ".", coded);
}

}  // namespace korvex::py
