// korvex.trade.veltrix: the records of the foreign trade channel. The order and match reports
// are plain records (identity equality) because the foreign order book shares one live record
// per order with the application; requests and the order result are value records with
// defaults, repr and equality.
#include <nanobind/nanobind.h>

#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "py/support/record.h"

namespace nb = nanobind;
using korvex::py::Field;
using korvex::py::RecordKind;
using korvex::py::RecordSpec;

namespace {

using Names = std::vector<std::pair<const char*, const char*>>;

// The instrument of a foreign order: exchange, then the two legs.
const Names kInstrument = {{"exchange", "str"},
                           {"symbol", "str"},
                           {"maturitymonthyear", "str"},
                           {"putorcall", "str"},
                           {"strikeprice", "str"},
                           {"side1", "str"},
                           {"symbol2", "str"},
                           {"maturitymonthyear2", "str"},
                           {"putorcall2", "str"},
                           {"strikeprice2", "str"},
                           {"side2", "str"}};

// Fields named in declaration order with their declared types, from consecutive runs of names;
// text fields start empty, booleans false and numbers at the integer 0.
std::vector<Field> fields(std::initializer_list<Names> runs) {
    std::vector<Field> out;
    for (const Names& run : runs)
        for (const auto& [name, type] : run) {
            const std::string_view t = type;
            nb::object value = t == "str"    ? nb::object(nb::str(""))
                               : t == "bool" ? nb::object(nb::bool_(false))
                                             : nb::object(nb::int_(0));
            out.push_back({name, type, value});
        }
    return out;
}

}  // namespace

NB_MODULE(veltrix, m) {
    m.doc() = "外期交易物件";
    using korvex::py::make_record_class;

    make_record_class(m, {"FOrderReply", "外期委託回報物件",
                          fields({{{"brokerid", "str"},
                                   {"investoracno", "str"},
                                   {"networkid", "str"},
                                   {"ordertime", "str"},
                                   {"orderno", "str"},
                                   {"subact", "str"},
                                   {"productkind", "str"}},
                                  kInstrument,
                                  {{"bs", "str"},
                                   {"ordertype", "str"},
                                   {"price", "float"},
                                   {"stopprice", "float"},
                                   {"orderqty", "int"},
                                   {"nomatchqty", "int"},
                                   {"matchqty", "int"},
                                   {"delqty", "int"},
                                   {"pricebase", "int"},
                                   {"ordercondition", "str"},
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
                                   {"rawstatus", "str"}}}),
                          RecordKind::Plain});

    make_record_class(m, {"FMatchReply", "外期成交回報物件",
                          fields({{{"brokerid", "str"},
                                   {"investoracno", "str"},
                                   {"networkid", "str"},
                                   {"matchtime", "str"},
                                   {"orderno", "str"},
                                   {"subact", "str"},
                                   {"productkind", "str"}},
                                  kInstrument,
                                  {{"bs", "str"},
                                   {"matchprice", "float"},
                                   {"matchqty", "int"},
                                   {"matchseq", "str"},
                                   {"pricebase", "int"},
                                   {"note", "str"},
                                   {"mdate", "str"}}}),
                          RecordKind::Plain});

    make_record_class(m, {"FOrderObject", "外期下單物件",
                          fields({{{"actno", "str"}, {"subactno", "str"}},
                                  kInstrument,
                                  {{"bs", "str"},
                                   {"ordertype", "str"},
                                   {"price", "float"},
                                   {"stopprice", "float"},
                                   {"orderqty", "int"},
                                   {"ordercondition", "str"},
                                   {"opencloseflag", "str"},
                                   {"kelmark", "str"},
                                   {"note", "str"}}}),
                          RecordKind::Value});

    make_record_class(m, {"FReplaceObject", "外期改單物件",
                          fields({{{"replacetype", "str"},
                                   {"actno", "str"},
                                   {"orderno", "str"},
                                   {"ordercondition", "str"},
                                   {"ordertype", "str"},
                                   {"price", "float"},
                                   {"stopprice", "float"},
                                   {"orderqty", "int"},
                                   {"note", "str"}}}),
                          RecordKind::Value});

    make_record_class(m, {"FOrderResponse", "外期下單回覆物件",
                          fields({{{"issend", "bool"},
                                   {"errorcode", "str"},
                                   {"errormsg", "str"},
                                   {"note", "str"},
                                   {"seq", "str"}}}),
                          RecordKind::Value});

    // Query results: all three fields required.
    const char* queries[][3] = {
        {"FQueryReplyResponse", "外期委託回報查詢回覆物件", "List[FOrderReply]"},
        {"FQueryMatchResponse", "外期成交回報查詢回覆物件", "List[FMatchReply]"}};
    for (const auto& [name, doc, item] : queries) {
        RecordSpec spec{name, doc, {{"ok", "bool"}, {"error", "str"}, {"data", item}}};
        make_record_class(m, spec);
    }
}
