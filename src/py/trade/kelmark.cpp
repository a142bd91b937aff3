// korvex.trade.kelmark: the domestic futures trading client, the trade-client base with the
// domestic texts, settings keys and records, and the two steps that fill a "200" request.
#include <nanobind/nanobind.h>

#include "py/support/reexport.h"
#include "py/support/trade_client.h"

namespace nb = nanobind;
namespace kp = korvex::py;

namespace {

constexpr const char* kModule = "korvex.trade.kelmark";

using kp::copy_fields;
using kp::field;

void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account);
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle kept);

const kp::TradeClientTable kTable{
    {kModule, "kelmark.txt", "auth_kelmark", "kelmark_default_serverip",
     "kelmark_default_serverport", "kelmark_server_list"},
    "kelmark_limit_counts",
    "Ravik",
    "Send200",
    "DOrderResponse",
    "300",
    "Response300",
    "301",
    "Response301",
    {"order", "order - ", "orderSend -sign error ", "orderSend -Exception "},
    {"replace_order", "replace_order - ", "replace_order -sign error ",
     "replace_order -Exception "},
    {"query_reply",
     "/DOrderReply?investorNo=",
     "&begin_order_time=",
     "&end_order_time=",
     " begin_order_time",
     " end_order_time",
     "query_reply - ",
     "query_reply - Exception ",
     false,
     "DOrderReply",
     "DQueryReplyResponse",
     {"brokerid",       "investoracno",  "networkid",  "ordertime", "orderno",
      "subact",         "productkind",   "productid",  "bs",        "ordertype",
      "price",          "orderqty",      "nomatchqty", "matchqty",  "delqty",
      "ordercondition", "opencloseflag", "ae",         "odrsrc",    "odrmedia",
      "order_src",      "tradedate",     "note",       "aeflag",    "loginid",
      "mdate",          "orderstatus",   "statuscode", "seq",       "rawstatus"}},
    {"query_match",
     "/DMatchReply?investorNo=",
     "&beginMatchTime=",
     "&endMatchTime=",
     " begin_match_time",
     " end_match_time",
     "query_match - Exception ",
     "query_match - Exception ",
     true,
     "DMatchReply",
     "DQueryMatchResponse",
     {"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind",
      "productid", "bs", "matchprice", "matchqty", "matchseq", "matchpricefoot1", "matchpricefoot2",
      "note"}},
    nullptr,
    &fill_order,
    &fill_replace,
};

nb::object ravik() {
    return kp::trade_name(kTable, "Ravik");
}

// A new order: the request's own fields, its account's broker, and its open/close flag.
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account) {
    nb::setattr(rec, "exectype", field(ravik(), "NEW_ORDER"));
    nb::setattr(rec, "orderno", nb::str(""));
    nb::setattr(
        rec, "productkind",
        field(kp::trade_name(kTable, "Common"), "get_productkind")(field(obj, "productid")));
    nb::setattr(rec, "brokerid", field(account, "company"));
    nb::setattr(rec, "investoracno", field(obj, "actno"));
    nb::setattr(rec, "subact", field(obj, "subactno"));
    copy_fields(rec, obj, {"productid", "bs", "ordertype", "price", "orderqty", "ordercondition"});
    nb::setattr(rec, "opencloseflag", kp::open_close_flag(obj));
    nb::setattr(rec, "loginid", kp::login_id(self));
}

// An amendment: the kept order's product and side, and the terms its kind asks for.
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle kept) {
    nb::setattr(rec, "orderno", field(obj, "orderno"));
    nb::setattr(rec, "exectype", field(obj, "replacetype"));
    copy_fields(rec, kept, {"productkind", "brokerid", "subact", "productid", "bs"});
    nb::setattr(rec, "investoracno", field(obj, "actno"));
    kp::fill_amended_terms(kTable, rec, obj, kept);
    nb::setattr(rec, "loginid", kp::login_id(self));
}

}  // namespace

NB_MODULE(kelmark, m) {
    for (const char* module :
         {"korvex.core.linkwell", "korvex.core.httpclient", "korvex.core.logger",
          "korvex.core.common", "korvex.core.limiter", "korvex.core.error", "korvex.core.sign",
          "korvex.trade.mondrel", "korvex.trade.ravik"})
        kp::import_all(m, module);
    kp::define_trade_client(m, "Kelmark", "Domestic futures trading client.", kTable);
}
