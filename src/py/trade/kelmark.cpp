// korvex.trade.kelmark: the domestic futures trading client, the trade-client base with the
// domestic texts, settings keys and records, and the two steps that fill a "200" request.
#include <nanobind/nanobind.h>

#include "py/support/pyops.h"
#include "py/support/reexport.h"
#include "py/support/trade_client.h"

namespace nb = nanobind;
namespace kp = korvex::py;

namespace {

constexpr const char* kModule = "korvex.trade.kelmark";

nb::object get(nb::handle obj, const char* name) {
    return nb::getattr(obj, name);
}

void copy(nb::handle to, nb::handle from, std::initializer_list<const char*> names) {
    for (const char* n : names) nb::setattr(to, n, get(from, n));
}

nb::object settings(nb::handle self) {
    return get(self, "_usersettings");
}

void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account);
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle kept);

const kp::TradeClientTable kTable{
    kModule,
    "kelmark.txt",
    "auth_kelmark",
    "kelmark_default_serverip",
    "kelmark_default_serverport",
    "kelmark_server_list",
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

// A new order: the request's own fields, its account's broker, and "2" as the open/close
// flag of a day trade.
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account) {
    nb::setattr(rec, "exectype", get(ravik(), "NEW_ORDER"));
    nb::setattr(rec, "orderno", nb::str(""));
    nb::setattr(rec, "productkind",
                get(kp::trade_name(kTable, "Common"), "get_productkind")(get(obj, "productid")));
    nb::setattr(rec, "brokerid", get(account, "company"));
    nb::setattr(rec, "investoracno", get(obj, "actno"));
    nb::setattr(rec, "subact", get(obj, "subactno"));
    copy(rec, obj, {"productid", "bs", "ordertype", "price", "orderqty", "ordercondition"});
    nb::setattr(rec, "opencloseflag",
                kp::equals(get(obj, "kelmark"), nb::str("Y")) ? nb::object(nb::str("2"))
                                                              : get(obj, "opencloseflag"));
    nb::setattr(rec, "loginid", get(settings(self), "userid"));
}

// An amendment: the kept order's product and side; type, price, quantity and condition from
// the kept order or the request, as the kind asks.
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle kept) {
    nb::setattr(rec, "orderno", get(obj, "orderno"));
    nb::setattr(rec, "exectype", get(obj, "replacetype"));
    copy(rec, kept, {"productkind", "brokerid", "subact", "productid", "bs"});
    nb::setattr(rec, "investoracno", get(obj, "actno"));
    nb::object kind = get(rec, "exectype");
    nb::object r = ravik();
    if (kp::equals(kind, get(r, "CANCEL_ORDER"))) {
        copy(rec, kept, {"ordertype", "price", "orderqty", "ordercondition"});
    } else if (kp::equals(kind, get(r, "DELETE_ORDER"))) {
        copy(rec, kept, {"ordertype", "price", "ordercondition"});
        copy(rec, obj, {"orderqty"});
    } else if (kp::equals(kind, get(r, "CHANGE_ORDER"))) {
        copy(rec, obj, {"ordertype", "price", "ordercondition"});
        copy(rec, kept, {"orderqty"});
    }
    nb::setattr(rec, "loginid", get(settings(self), "userid"));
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
