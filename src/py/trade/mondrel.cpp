// korvex.trade.mondrel: the records of the domestic trade channel. The two reports are plain
// records (identity equality, a repr of their fields) because the order book shares one live
// record per order with the application; requests and results are value records with defaults,
// repr and equality.
#include <nanobind/nanobind.h>

#include "py/support/interp/module_init.h"
#include "py/support/records/record.h"
#include "py/support/records/trade_records.h"

namespace nb = nanobind;
using korvex::py::RecordKind;
using korvex::py::typed_fields;

NB_MODULE(mondrel, m) {
    korvex::py::init_module();
    m.doc() = "內期交易物件";
    using korvex::py::make_record_class;
    namespace kp = korvex::py;

    // DOrderReply is the record Ravik books per order (ravik.cpp names it as order_reply). Its
    // middle run holds productid, bs, ordertype, price and orderqty, all among Ravik's booked
    // names. It also holds nomatchqty, matchqty and delqty, which read_state reads back as
    // quantities together with orderqty. bs and ordertype carry kBrokerCodes, the same table as
    // the 300 report's bs and ordertype.
    make_record_class(m, {"DOrderReply", "委託回報物件",
                          typed_fields({kp::order_reply_head(kp::kDomesticCodes),
                                        {{"productid", "str"},
                                         {"bs", "str", &kp::kBrokerCodes},
                                         {"ordertype", "str", &kp::kBrokerCodes},
                                         {"price", "float"},
                                         {"orderqty", "int"},
                                         {"nomatchqty", "int"},
                                         {"matchqty", "int"},
                                         {"delqty", "int"}},
                                        kp::order_reply_tail(kp::kDomesticCodes)}),
                          RecordKind::Plain, true});

    // Ravik fills DMatchReply from a 301 report. productid, bs, matchprice and matchqty come by
    // the same name; matchseq comes from execid, and matchpricefoot1/2 from matchprice1/2, which
    // kReport301 reads as prices, hence float here. note and mdate are not among the names Ravik's
    // match table copies.
    make_record_class(m, {"DMatchReply", "成交回報物件",
                          typed_fields({kp::match_reply_head(kp::kDomesticCodes),
                                        {{"productid", "str"},
                                         {"bs", "str", &kp::kBrokerCodes},
                                         {"matchprice", "float"},
                                         {"matchqty", "int"},
                                         {"matchseq", "str"},
                                         {"matchpricefoot1", "float"},
                                         {"matchpricefoot2", "float"},
                                         {"note", "str"},
                                         {"mdate", "str"}}}),
                          RecordKind::Plain, true});

    // A domestic order names its instrument by the single productid; the shared kOrderObjectTail
    // follows the seven fields given here.
    make_record_class(m, kp::request_record("DOrderObject", "下單物件",
                                            typed_fields({{{"actno", "str"},
                                                           {"subactno", "str"},
                                                           {"productid", "str"},
                                                           {"bs", "str", &kp::kBrokerCodes},
                                                           {"ordertype", "str", &kp::kBrokerCodes},
                                                           {"price", "float"},
                                                           {"orderqty", "int"}},
                                                          *kp::kOrderObjectTail}),
                                            "Kelmark.order"));

    // Starts from the shared kReplaceObjectHead and adds only orderqty and note.
    make_record_class(m, kp::request_record("DReplaceObject", "改單物件",
                                            typed_fields({*kp::kReplaceObjectHead,
                                                          {{"orderqty", "int"}, {"note", "str"}}}),
                                            "Kelmark.replace_order"));

    // One call makes the three result classes, each name followed by its doc text. The two query
    // results give their element type as text that spells the class names DOrderReply and
    // DMatchReply.
    kp::make_trade_results(m, {"DOrderResponse", "下單回覆物件", "DQueryReplyResponse",
                               "委託回報查詢回覆物件", "List[DOrderReply]", "DQueryMatchResponse",
                               "成交回報查詢回覆物件", "List[DMatchReply]"});
}
