// korvex.trade.brostel: the foreign futures trading client, the trade-client base with the
// foreign texts, settings keys and records, the product check of a new order, and the two
// steps that fill a "210" request of one or two legs.
#include <nanobind/nanobind.h>

#include <initializer_list>

#include "py/support/pyops.h"
#include "py/support/reexport.h"
#include "py/support/signature.h"
#include "py/support/trade_client.h"

namespace nb = nanobind;
namespace kp = korvex::py;

namespace {

constexpr const char* kModule = "korvex.trade.brostel";

using kp::copy_fields;
using kp::field;

std::optional<kp::Refusal> product_check(nb::handle self, nb::handle obj);
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account);
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle kept);

const kp::TradeClientTable kTable{
    {kModule, "brostel.txt", "auth_brostel", "brostel_default_serverip",
     "brostel_default_serverport", "brostel_server_list"},
    "brostel_limit_counts",
    "Lomere",
    "Send210",
    "FOrderResponse",
    "310",
    "Response310",
    "311",
    "Response311",
    {"order", "order ", "orderSend -sign error ", "orderSend -Exception ", true},
    {"replace_order", "replace_order - ", "replace_order -sign error ", "orderSend -Exception "},
    {"query_reply",
     "/FOrderReply?investorNo=",
     "&begin_order_time=",
     "&end_order_time=",
     " begin_order_time",
     " end_order_time",
     "query_reply - ",
     "query_reply - Exception ",
     true,
     "FOrderReply",
     "FQueryReplyResponse",
     {"brokerid",
      "investoracno",
      "networkid",
      "ordertime",
      "orderno",
      "subact",
      "productkind",
      "exchange",
      "symbol",
      "maturitymonthyear",
      "putorcall",
      "strikeprice",
      "symbol2",
      "maturitymonthyear2",
      "putorcall2",
      "strikeprice2",
      "side1",
      "side2",
      "bs",
      "ordertype",
      "price",
      "stopprice",
      "orderqty",
      "nomatchqty",
      "matchqty",
      "delqty",
      "pricebase",
      "ordercondition",
      "opencloseflag",
      "ae",
      "odrsrc",
      "odrmedia",
      "order_src",
      "tradedate",
      "note",
      "aeflag",
      "loginid",
      "mdate",
      "orderstatus",
      "statuscode",
      "seq",
      "rawstatus"}},
    {"query_match",
     "/FMatchReply?investorNo=",
     "&beginMatchTime=",
     "&endMatchTime=",
     " begin_order_time",
     " end_order_time",
     "query_match - Exception ",
     "query_match - Exception ",
     true,
     "FMatchReply",
     "FQueryMatchResponse",
     {"brokerid",
      "investoracno",
      "networkid",
      "matchtime",
      "orderno",
      "subact",
      "exchange",
      "symbol",
      "maturitymonthyear",
      "putorcall",
      "strikeprice",
      "symbol2",
      "maturitymonthyear2",
      "putorcall2",
      "strikeprice2",
      "side1",
      "side2",
      "bs",
      "matchprice",
      "matchqty",
      "matchseq",
      "pricebase",
      "note"}},
    &product_check,
    &fill_order,
    &fill_replace,
    "New",
    {"Optional[Callable[[Any, Any], None]]", "Optional[Callable[[Any, Any], None]]",
     "Optional[Callable[[Any, Any], None]]", "Optional[Callable[[Any, FOrderReply], None]]",
     "Optional[Callable[[Any, FMatchReply], None]]"},
    {"START",
     "ORDERING",
     "ORDERINGCANCEL",
     "ORDERINGDEL",
     "ORDERINGCHANGE",
     "ORDERED",
     "ORDEREDCANCEL",
     "ORDEREDDEL",
     "ORDEREDCHANGE",
     "MATCHED",
     "MATCHEDPART",
     "ORDERED_CODE",
     "ORDEREDCANCEL_CODE",
     "ORDEREDDEL_CODE",
     "ORDEREDCHANGE_CODE",
     "MATCHED_CODE",
     "MATCHEDPART_CODE",
     "ERR1",
     "ERR1_CODE",
     "ERR3",
     "ERR3_CODE",
     "ERR2",
     "ERR2_CODE",
     "ERR5",
     "ERR5_CODE",
     "NEW_ORDER",
     "CANCEL_ORDER",
     "DELETE_ORDER",
     "CHANGE_ORDER",
     "ERROR_REPLY",
     "PART_MATCH",
     "FULL_MATCH",
     "ODRSRC",
     "ODRMEDIA",
     "ORDER_SRC",
     "INFOR_SRC"},
    true,
    true,
};

nb::object lomere() {
    return kp::trade_name(kTable, "Lomere");
}

// Only the first leg's product is checked; any answer but False lets the order pass.
std::optional<kp::Refusal> product_check(nb::handle, nb::handle obj) {
    nb::object check = field(kp::trade_name(kTable, "Common"), "check_symbol");
    if (!kp::equals_false(check(field(obj, "exchange"), field(obj, "symbol")))) return std::nullopt;
    return kp::Refusal{"MSG012", nb::str("無此商品權限")};
}

bool is_future(nb::handle putorcall) {
    return kp::equals(putorcall, nb::str("F"));
}

// The kind sent with a new order: one leg or two by `symbol2`, futures or options by the put/call
// field of the last leg.
const char* product_kind(nb::handle obj) {
    nb::object symbol2 = field(obj, "symbol2");
    if (symbol2.is_none() || kp::equals(symbol2, nb::str("")))
        return is_future(field(obj, "putorcall")) ? "1" : "2";
    return is_future(field(obj, "putorcall2")) ? "3" : "4";
}

constexpr std::initializer_list<const char*> kLegs = {
    "exchange", "symbol",  "maturitymonthyear",  "putorcall",  "strikeprice",
    "side1",    "symbol2", "maturitymonthyear2", "putorcall2", "strikeprice2",
    "side2"};

// A new order: the request's own legs and terms, its account's broker, and its open/close
// flag.
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account) {
    nb::setattr(rec, "exectype", field(lomere(), "NEW_ORDER"));
    nb::setattr(rec, "productkind", nb::str(product_kind(obj)));
    nb::setattr(rec, "brokerid", field(account, "company"));
    nb::setattr(rec, "investoracno", field(obj, "actno"));
    nb::setattr(rec, "subact", field(obj, "subactno"));
    copy_fields(rec, obj, kLegs);
    copy_fields(rec, obj, {"bs", "ordertype", "price", "stopprice", "orderqty", "ordercondition"});
    nb::setattr(rec, "opencloseflag", kp::open_close_flag(obj));
    nb::setattr(rec, "pricebase", nb::int_(0));
    nb::setattr(rec, "loginid", kp::login_id(self));
}

// An amendment: the kept order's kind, broker and legs; the terms its kind asks for; the stop
// price always from the request.
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle kept) {
    nb::setattr(rec, "orderno", field(obj, "orderno"));
    nb::setattr(rec, "exectype", field(obj, "replacetype"));
    copy_fields(rec, kept, {"productkind", "brokerid", "subact"});
    nb::setattr(rec, "investoracno", field(obj, "actno"));
    copy_fields(rec, kept, kLegs);
    copy_fields(rec, kept, {"bs"});
    kp::fill_amended_terms(kTable, rec, obj, kept);
    nb::setattr(rec, "pricebase", nb::int_(0));
    copy_fields(rec, obj, {"stopprice"});
    nb::setattr(rec, "loginid", kp::login_id(self));
}

}  // namespace

NB_MODULE(brostel, m) {
    m.doc() = "外期交易\n    負責下單,改單,回報接收,回報查詢\n";
    for (const char* module :
         {"korvex.core.linkwell", "korvex.core.httpclient", "korvex.core.logger",
          "korvex.core.common", "korvex.core.limiter", "korvex.core.error", "korvex.trade.lomere",
          "korvex.trade.veltrix", "korvex.core.sign"})
        kp::import_all(m, module);
    kp::define_trade_client(m, "Brostel", nullptr, kTable);
    kp::sign_methods(
        m.attr("Brostel"),
        {{"order", "(self, obj) -> FOrderResponse"},
         {"replace_order", "(self, obj) -> FOrderResponse"},
         {"query_reply",
          "(self, actno, num_of_query, network_id_start, network_id_end, begin_order_time, "
          "end_order_time) -> FQueryReplyResponse"},
         {"query_match",
          "(self, actno, num_of_query, network_id_start, network_id_end, begin_match_time, "
          "end_match_time) -> FQueryMatchResponse"}});
}
