// Field tables shared by the record modules of the domestic and the foreign trade channel: the
// runs of fields both channels' order and match reports, order results and query results have
// in common, and the builder that gives each field its declared type's default.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "core/sync/no_destructor.h"
#include "py/support/records/record.h"

namespace korvex::py {

// Field names with their declared types (and a coded field's codes), in declaration order.
using FieldRun = std::vector<FieldRow>;

// The codes of the fields the two channels' records share but code apart.
struct ChannelCodes {
    const CodeSet* productkind;  // none on the domestic channel: Common.get_productkind's
    const CodeSet* statuscode;
    const CodeSet* markers;
};
extern const ChannelCodes kDomesticCodes, kForeignCodes;

// The first fields of an order report and of a match report (its time is the match time).
FieldRun order_reply_head(const ChannelCodes& codes);
FieldRun match_reply_head(const ChannelCodes& codes);
// The last fields of an order report: its terms, sources, dates and status.
FieldRun order_reply_tail(const ChannelCodes& codes);
// The last fields of an order request, after its quantity.
extern const sync::NoDestructor<FieldRun> kOrderObjectTail;
// The first fields of an amendment request, up to its price.
extern const sync::NoDestructor<FieldRun> kReplaceObjectHead;

// A request record: an order or an amendment of the application's, which the trading client's
// method `sender` ("Kelmark.order") reads and checks as it sends it. Its constructor's help ends
// saying where what each field takes and what is checked are told.
RecordSpec request_record(const char* name, const char* doc, std::vector<Field> fields,
                          const char* sender);

// Fields from consecutive runs: text fields start empty, booleans false, numbers at the integer
// 0; a list has no default and is required.
std::vector<Field> typed_fields(std::initializer_list<FieldRun> runs);

// The order result (`name`, value record) and the two report query results (`replies`,
// `matches`; all three fields required), named by their item records.
struct TradeResultNames {
    const char *response, *response_doc;
    const char *replies, *replies_doc, *reply_item;
    const char *matches, *matches_doc, *match_item;
};
void make_trade_results(nb::handle module, const TradeResultNames& names);

}  // namespace korvex::py
