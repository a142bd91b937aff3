// korvex.trade.mondrel: the records of the domestic trade channel. The two reports are plain
// records (identity equality) because the order book shares one live record per order with the
// application; requests and results are value records with defaults, repr and equality.
#include <nanobind/nanobind.h>

#include <initializer_list>
#include <utility>

#include "py/support/record.h"

namespace nb = nanobind;
using korvex::py::Field;
using korvex::py::RecordKind;
using korvex::py::RecordSpec;

namespace {

nb::object text() {
    return nb::str("");
}
nb::object zero() {
    return nb::int_(0);
}

// Fields named in declaration order with one type and default each.
std::vector<Field> fields(std::initializer_list<std::pair<const char*, const char*>> names) {
    std::vector<Field> out;
    for (const auto& [name, type] : names) {
        const std::string_view t = type;
        nb::object value;
        if (t == "str")
            value = text();
        else if (t == "bool")
            value = nb::bool_(false);
        else if (t != "list")
            value = zero();
        out.push_back({name, type, value});
    }
    return out;
}

}  // namespace

NB_MODULE(mondrel, m) {
    m.doc() = "內期交易物件";
    using korvex::py::make_record_class;

    make_record_class(
        m, {"DOrderReply", "委託回報物件",
            fields({{"brokerid", "str"},       {"investoracno", "str"},  {"networkid", "str"},
                    {"ordertime", "str"},      {"orderno", "str"},       {"subact", "str"},
                    {"productkind", "str"},    {"productid", "str"},     {"bs", "str"},
                    {"ordertype", "str"},      {"price", "float"},       {"orderqty", "int"},
                    {"nomatchqty", "int"},     {"matchqty", "int"},      {"delqty", "int"},
                    {"ordercondition", "str"}, {"opencloseflag", "str"}, {"ae", "str"},
                    {"odrsrc", "str"},         {"odrmedia", "str"},      {"order_src", "str"},
                    {"tradedate", "str"},      {"note", "str"},          {"op", "str"},
                    {"aeflag", "str"},         {"loginid", "str"},       {"mdate", "str"},
                    {"orderstatus", "str"},    {"statuscode", "str"},    {"seq", "str"},
                    {"rawstatus", "str"}}),
            RecordKind::Plain});

    make_record_class(m, {"DMatchReply", "成交回報物件",
                          fields({{"brokerid", "str"},
                                  {"investoracno", "str"},
                                  {"networkid", "str"},
                                  {"matchtime", "str"},
                                  {"orderno", "str"},
                                  {"subact", "str"},
                                  {"productkind", "str"},
                                  {"productid", "str"},
                                  {"bs", "str"},
                                  {"matchprice", "float"},
                                  {"matchqty", "int"},
                                  {"matchseq", "str"},
                                  {"matchpricefoot1", "float"},
                                  {"matchpricefoot2", "float"},
                                  {"note", "str"},
                                  {"mdate", "str"}}),
                          RecordKind::Plain});

    make_record_class(m, {"DOrderObject", "下單物件",
                          fields({{"actno", "str"},
                                  {"subactno", "str"},
                                  {"productid", "str"},
                                  {"bs", "str"},
                                  {"ordertype", "str"},
                                  {"price", "float"},
                                  {"orderqty", "int"},
                                  {"ordercondition", "str"},
                                  {"opencloseflag", "str"},
                                  {"kelmark", "str"},
                                  {"note", "str"}}),
                          RecordKind::Value});

    make_record_class(m, {"DReplaceObject", "改單物件",
                          fields({{"replacetype", "str"},
                                  {"actno", "str"},
                                  {"orderno", "str"},
                                  {"ordercondition", "str"},
                                  {"ordertype", "str"},
                                  {"price", "float"},
                                  {"orderqty", "int"},
                                  {"note", "str"}}),
                          RecordKind::Value});

    make_record_class(m, {"DOrderResponse", "下單回覆物件",
                          fields({{"issend", "bool"},
                                  {"errorcode", "str"},
                                  {"errormsg", "str"},
                                  {"note", "str"},
                                  {"seq", "str"}}),
                          RecordKind::Value});

    // Query results: all three fields required.
    const char* queries[][3] = {
        {"DQueryReplyResponse", "委託回報查詢回覆物件", "List[DOrderReply]"},
        {"DQueryMatchResponse", "成交回報查詢回覆物件", "List[DMatchReply]"}};
    for (const auto& [name, doc, item] : queries) {
        RecordSpec layout{name, doc, {{"ok", "bool"}, {"error", "str"}, {"data", item}}};
        make_record_class(m, layout);
    }
}
