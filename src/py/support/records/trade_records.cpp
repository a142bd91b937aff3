/*
 * Builds the field runs shared by the trade channels' record tables, turns runs into typed Field
 * lists with defaults, and defines the order-result and query-result record classes. The head and
 * tail builders take a ChannelCodes, so coded fields point at the domestic or the foreign code
 * sets; kDomesticCodes gives productkind no code set. request_record gives a value record a
 * constructor-help tail that names its sender.
 */
#include "py/support/records/trade_records.h"

#include <string_view>

namespace korvex::py {

const ChannelCodes kDomesticCodes{nullptr, &kStatusCodes, &kMarkers};
const ChannelCodes kForeignCodes{&kForeignProductKinds, &kForeignStatusCodes, &kForeignMarkers};

namespace {

// Order and match report heads differ only in the name of their fourth field, the time. The
// seventh, productkind, takes the channel's code set, which is null on the domestic channel.
FieldRun reply_head(const char* time, const ChannelCodes& codes) {
    return {{"brokerid", "str"},
            {"investoracno", "str"},
            {"networkid", "str"},
            {time, "str"},
            {"orderno", "str"},
            {"subact", "str"},
            {"productkind", "str", codes.productkind}};
}

}  // namespace

FieldRun order_reply_head(const ChannelCodes& codes) {
    return reply_head("ordertime", codes);
}

FieldRun match_reply_head(const ChannelCodes& codes) {
    return reply_head("matchtime", codes);
}

// Only statuscode and rawstatus take the channel's own codes; the other coded fields use code sets
// shared by both channels.
FieldRun order_reply_tail(const ChannelCodes& codes) {
    return {{"ordercondition", "str", &kConditions},
            {"opencloseflag", "str", &kOpenClose},
            {"ae", "str"},
            {"odrsrc", "str"},
            {"odrmedia", "str"},
            {"order_src", "str"},
            {"tradedate", "str"},
            {"note", "str"},
            {"op", "str"},
            {"aeflag", "str"},
            {"loginid", "str"},
            {"mdate", "str"},
            {"orderstatus", "str", &kStatusTexts},
            {"statuscode", "str", codes.statuscode},
            {"seq", "str"},
            {"rawstatus", "str", codes.markers}};
}

const sync::NoDestructor<FieldRun> kOrderObjectTail{
    FieldRun{{"ordercondition", "str", &kConditions},
             {"opencloseflag", "str", &kOpenClose},
             {"kelmark", "str", &kDayTrade},
             {"note", "str"}}};

const sync::NoDestructor<FieldRun> kReplaceObjectHead{
    FieldRun{{"replacetype", "str", &kReplaceKinds},
             {"actno", "str"},
             {"orderno", "str"},
             {"ordercondition", "str", &kConditions},
             {"ordertype", "str", &kBrokerCodes},
             {"price", "float"}}};

RecordSpec request_record(const char* name, const char* doc, std::vector<Field> fields,
                          const char* sender) {
    RecordSpec record{name, doc, std::move(fields), RecordKind::Value};
    // With sender "Kelmark.order" and name "Order", the tail reads "...help(Kelmark.order)) tells,
    // in its table "Fields of Order"...".
    record.init_tail = std::string("Nothing is checked here: ") + sender +
                       "() reads the fields as it sends the record, and its help (help(" + sender +
                       ")) tells, in its table \"Fields of " + name +
                       "\", what each takes (actno, the numbers, the texts sent, note) and what "
                       "is refused before anything is sent.";
    return record;
}

std::vector<Field> typed_fields(std::initializer_list<FieldRun> runs) {
    std::vector<Field> out;
    for (const FieldRun& run : runs)
        for (const auto& [name, type, codes] : run) {
            const std::string_view t = type;
            nb::object value;
            // Any type other than str, bool or list starts at the integer 0, so a "float" field
            // such as price defaults to int 0. A list leaves value empty.
            if (t == "str")
                value = nb::str("");
            else if (t == "bool")
                value = nb::bool_(false);
            else if (t != "list")
                value = nb::int_(0);
            Field f{name, type, value};
            f.codes = codes;
            out.push_back(std::move(f));
        }
    return out;
}

void make_trade_results(nb::handle module, const TradeResultNames& n) {
    make_record_class(module, {n.response, n.response_doc,
                               typed_fields({{{"issend", "bool"},
                                              {"errorcode", "str", &kOrderErrors},
                                              {"errormsg", "str"},
                                              {"note", "str"},
                                              {"seq", "str"}}}),
                               RecordKind::Value});
    // Both query results differ only in name, doc and item record, so one loop builds them from
    // result_fields(item).
    const char* queries[][3] = {{n.replies, n.replies_doc, n.reply_item},
                                {n.matches, n.matches_doc, n.match_item}};
    for (const auto& [name, doc, item] : queries)
        make_record_class(module, {name, doc, result_fields(item)});
}

}  // namespace korvex::py
