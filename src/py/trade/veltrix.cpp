// korvex.trade.veltrix: the records of the foreign trade channel. The order and match reports
// are plain records (identity equality, a repr of their fields) because the foreign order book
// shares one live record per order with the application; requests and the order result are value
// records with defaults, repr and equality.
#include <nanobind/nanobind.h>

#include "core/sync/no_destructor.h"
#include "py/support/interp/module_init.h"
#include "py/support/records/record.h"
#include "py/support/records/trade_records.h"

namespace nb = nanobind;
namespace kp = korvex::py;
using kp::FieldRun;
using kp::RecordKind;
using kp::typed_fields;

namespace {

// The instrument of a foreign order: exchange, then the two legs.
const korvex::sync::NoDestructor<FieldRun> kInstrument{
    FieldRun{{"exchange", "str"},
             {"symbol", "str"},
             {"maturitymonthyear", "str"},
             {"putorcall", "str", &kp::kPutOrCall},
             {"strikeprice", "str"},
             {"side1", "str", &kp::kBrokerCodes},
             {"symbol2", "str"},
             {"maturitymonthyear2", "str"},
             {"putorcall2", "str", &kp::kPutOrCall},
             {"strikeprice2", "str"},
             {"side2", "str", &kp::kBrokerCodes}}};

}  // namespace

// Runs when Python imports korvex.trade.veltrix: init_module comes first, then the four record
// classes and the result classes are added to m in the order below.
NB_MODULE(veltrix, m) {
    korvex::py::init_module();
    m.doc() = "外期交易物件";
    using korvex::py::make_record_class;

    // FOrderReply puts the shared kInstrument run right after the common head. Its exchange,
    // symbols, put/call, strike and side fields of both legs therefore appear in the same order,
    // with the same tables (kPutOrCall, kBrokerCodes), as in FMatchReply, FOrderObject and the 310
    // report's list. Unlike DOrderReply it adds stopprice, which the 310 report reads as a price,
    // and pricebase, which that report reads as a quantity and which is typed int here.
    make_record_class(m, {"FOrderReply", "外期委託回報物件",
                          typed_fields({kp::order_reply_head(kp::kForeignCodes),
                                        *kInstrument,
                                        {{"bs", "str", &kp::kBrokerCodes},
                                         {"ordertype", "str", &kp::kBrokerCodes},
                                         {"price", "float"},
                                         {"stopprice", "float"},
                                         {"orderqty", "int"},
                                         {"nomatchqty", "int"},
                                         {"matchqty", "int"},
                                         {"delqty", "int"},
                                         {"pricebase", "int"}},
                                        kp::order_reply_tail(kp::kForeignCodes)}),
                          RecordKind::Plain, true});

    // FMatchReply shares the instrument run too. matchprice is float and matchqty int, as the 311
    // report reads them as a price and a quantity. It has no matchpricefoot fields, and the 311
    // report's list has no matchprice1 or matchprice2.
    make_record_class(m, {"FMatchReply", "外期成交回報物件",
                          typed_fields({kp::match_reply_head(kp::kForeignCodes),
                                        *kInstrument,
                                        {{"bs", "str", &kp::kBrokerCodes},
                                         {"matchprice", "float"},
                                         {"matchqty", "int"},
                                         {"matchseq", "str"},
                                         {"pricebase", "int"},
                                         {"note", "str"},
                                         {"mdate", "str"}}}),
                          RecordKind::Plain, true});

    // A foreign order names its instrument through kInstrument instead of a productid, with
    // stopprice between price and orderqty. The shared kOrderObjectTail closes it, as in
    // DOrderObject.
    make_record_class(m, kp::request_record("FOrderObject", "外期下單物件",
                                            typed_fields({{{"actno", "str"}, {"subactno", "str"}},
                                                          *kInstrument,
                                                          {{"bs", "str", &kp::kBrokerCodes},
                                                           {"ordertype", "str", &kp::kBrokerCodes},
                                                           {"price", "float"},
                                                           {"stopprice", "float"},
                                                           {"orderqty", "int"}},
                                                          *kp::kOrderObjectTail}),
                                            "Brostel.order"));

    // Same head as DReplaceObject, with stopprice added before orderqty and note.
    make_record_class(
        m, kp::request_record(
               "FReplaceObject", "外期改單物件",
               typed_fields({*kp::kReplaceObjectHead,
                             {{"stopprice", "float"}, {"orderqty", "int"}, {"note", "str"}}}),
               "Brostel.replace_order"));

    // The query results give their element type as text naming FOrderReply and FMatchReply, the
    // classes made above.
    kp::make_trade_results(
        m, {"FOrderResponse", "外期下單回覆物件", "FQueryReplyResponse", "外期委託回報查詢回覆物件",
            "List[FOrderReply]", "FQueryMatchResponse", "外期成交回報查詢回覆物件",
            "List[FMatchReply]"});
}
