// The codes a coded record field holds, one table per code set, and the text of a record's help
// that names them. A field table row points at its set; the records that share a field share
// its set. The codes are those the broker's order service and the order book use; the status
// codes and texts, kinds and markers come from the order vocabulary (core/trade/vocabulary.h),
// so the help says what the code does.
// Text building only: nothing here calls the interpreter.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::py {

struct Code {
    std::string_view code;
    const char* meaning;
};

struct CodeSet {
    const char* about;  // what the field holds, and who decides its codes
    std::span<const Code> codes;
};

// Order requests and reports, both channels.
extern const CodeSet kRequestKinds;  // exectype of a request record
extern const CodeSet kReportKinds;   // exectype of an order report
extern const CodeSet kFillKinds;     // exectype of a match report
extern const CodeSet kReplaceKinds;  // replacetype of an amendment
extern const CodeSet kDayTrade;      // kelmark of an order
extern const CodeSet kOpenClose;     // opencloseflag
extern const CodeSet kConditions;    // ordercondition
extern const CodeSet kBrokerCodes;   // bs, ordertype, sides: the broker's, carried as given
extern const CodeSet kSignMarker;    // id of a request record
extern const CodeSet kOrderErrors;   // errorcode of an order result
extern const CodeSet kCheckModes;    // checkmode of the login's settings
// The trade channel's frame header.
extern const CodeSet kTradeFunctions;  // function
extern const CodeSet kEncodeFlags;     // encode
// The domestic channel's order record.
extern const CodeSet kStatusCodes;     // statuscode
extern const CodeSet kStatusTexts;     // orderstatus, both channels
extern const CodeSet kMarkers;         // rawstatus
extern const CodeSet kReportStatuses;  // statuscode and orderstatus of an order report
// The foreign channel's order record and legs.
extern const CodeSet kForeignStatusCodes;
extern const CodeSet kForeignMarkers;
extern const CodeSet kForeignProductKinds;  // productkind
extern const CodeSet kPutOrCall;            // putorcall, putorcall2

// A field and the codes it holds.
struct CodedField {
    std::string name;
    const CodeSet* codes;
};

// `doc` followed by the part of the help that names the codes, when a field is coded: "Codes of
// its fields:", then for each set (its fields joined: "- putorcall, putorcall2: ...") one line
// per code.
std::string with_codes(std::string doc, const std::vector<CodedField>& fields);

}  // namespace korvex::py
