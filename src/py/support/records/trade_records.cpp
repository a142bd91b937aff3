#include "py/support/records/trade_records.h"

#include <string_view>

namespace korvex::py {

const sync::NoDestructor<FieldRun> kOrderReplyHead{FieldRun{{"brokerid", "str"},
                                                            {"investoracno", "str"},
                                                            {"networkid", "str"},
                                                            {"ordertime", "str"},
                                                            {"orderno", "str"},
                                                            {"subact", "str"},
                                                            {"productkind", "str"}}};

const sync::NoDestructor<FieldRun> kMatchReplyHead{FieldRun{{"brokerid", "str"},
                                                            {"investoracno", "str"},
                                                            {"networkid", "str"},
                                                            {"matchtime", "str"},
                                                            {"orderno", "str"},
                                                            {"subact", "str"},
                                                            {"productkind", "str"}}};

const sync::NoDestructor<FieldRun> kOrderReplyTail{FieldRun{{"ordercondition", "str"},
                                                            {"opencloseflag", "str"},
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
                                                            {"orderstatus", "str"},
                                                            {"statuscode", "str"},
                                                            {"seq", "str"},
                                                            {"rawstatus", "str"}}};

const sync::NoDestructor<FieldRun> kOrderObjectTail{FieldRun{
    {"ordercondition", "str"}, {"opencloseflag", "str"}, {"kelmark", "str"}, {"note", "str"}}};

const sync::NoDestructor<FieldRun> kReplaceObjectHead{FieldRun{{"replacetype", "str"},
                                                               {"actno", "str"},
                                                               {"orderno", "str"},
                                                               {"ordercondition", "str"},
                                                               {"ordertype", "str"},
                                                               {"price", "float"}}};

std::vector<Field> typed_fields(std::initializer_list<FieldRun> runs) {
    std::vector<Field> out;
    for (const FieldRun& run : runs)
        for (const auto& [name, type] : run) {
            const std::string_view t = type;
            nb::object value;
            if (t == "str")
                value = nb::str("");
            else if (t == "bool")
                value = nb::bool_(false);
            else if (t != "list")
                value = nb::int_(0);
            out.push_back({name, type, value});
        }
    return out;
}

void make_trade_results(nb::handle module, const TradeResultNames& n) {
    make_record_class(module, {n.response, n.response_doc,
                               typed_fields({{{"issend", "bool"},
                                              {"errorcode", "str"},
                                              {"errormsg", "str"},
                                              {"note", "str"},
                                              {"seq", "str"}}}),
                               RecordKind::Value});
    const char* queries[][3] = {{n.replies, n.replies_doc, n.reply_item},
                                {n.matches, n.matches_doc, n.match_item}};
    for (const auto& [name, doc, item] : queries)
        make_record_class(module, {name, doc, result_fields(item)});
}

}  // namespace korvex::py
