// korvex.trade.kelmark: the domestic futures trading client, the trade-client base with the
// domestic texts, settings keys and records, and the two steps that fill a "200" request.
#include <nanobind/nanobind.h>

#include "core/sync/no_destructor.h"
#include "py/support/fast/field_setter.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reexport.h"
#include "py/support/trade/trade_client.h"
#include "py/support/trade/trade_inbound.h"
#include "py/support/trade/trade_requests.h"

namespace nb = nanobind;
namespace kp = korvex::py;

namespace {

// The module's dotted name, given to the session part of kTable.
constexpr const char* kModule = "korvex.trade.kelmark";

using kp::copy_fields;
using kp::field;

// Declared ahead of kTable, which stores their addresses as its fill_order and fill_replace steps.
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account);
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle booked);

// Built straight into NoDestructor, not through a lambda as in brostel.cpp. precheck is nullptr,
// so no product step is given, and the help has no own_refusal or record_seq. The fields from
// signed_id on keep their defaults. The reply query passes kLogFirst while the match query passes
// kTellFirst, and the match labels name match times.
const korvex::sync::NoDestructor<kp::TradeClientTable> kTable{kp::TradeClientTable{
    .session = {.module = kModule,
                .log_file = "kelmark.txt",
                .auth_key = "auth_kelmark",
                .ip_key = "kelmark_default_serverip",
                .port_key = "kelmark_default_serverport",
                .servers_key = "kelmark_server_list"},
    .limit_key = "kelmark_limit_counts",
    .protocol = "Ravik",
    .request_record = "Send200",
    .response = "DOrderResponse",
    .reply_function = "300",
    .reply_record = "Response300",
    .match_function = "301",
    .match_record = "Response301",
    .order = {.name = "order",
              .request = "DOrderObject",
              .error_prefix = "order - ",
              .sign_error = "orderSend -sign error ",
              .send_error = "orderSend -Exception "},
    .replace = {.name = "replace_order",
                .request = "DReplaceObject",
                .error_prefix = "replace_order - ",
                .sign_error = "replace_order -sign error ",
                .send_error = "replace_order -Exception "},
    .reply_query =
        {.name = "query_reply",
         .path = "/DOrderReply?investorNo=",
         .begin_param = "&begin_order_time=",
         .end_param = "&end_order_time=",
         .begin_label = " begin_order_time",
         .end_label = " end_order_time",
         .refusal_prefix = "query_reply - ",
         .exception_prefix = "query_reply - Exception ",
         .failure_order = kp::TellingOrder::kLogFirst,
         .record = "DOrderReply",
         .result = "DQueryReplyResponse",
         .keys = {"brokerid",       "investoracno",  "networkid",  "ordertime", "orderno",
                  "subact",         "productkind",   "productid",  "bs",        "ordertype",
                  "price",          "orderqty",      "nomatchqty", "matchqty",  "delqty",
                  "ordercondition", "opencloseflag", "ae",         "odrsrc",    "odrmedia",
                  "order_src",      "tradedate",     "note",       "aeflag",    "loginid",
                  "mdate",          "orderstatus",   "statuscode", "seq",       "rawstatus"}},
    .match_query = {.name = "query_match",
                    .path = "/DMatchReply?investorNo=",
                    .begin_param = "&beginMatchTime=",
                    .end_param = "&endMatchTime=",
                    .begin_label = " begin_match_time",
                    .end_label = " end_match_time",
                    .refusal_prefix = "query_match - Exception ",
                    .exception_prefix = "query_match - Exception ",
                    .failure_order = kp::TellingOrder::kTellFirst,
                    .record = "DMatchReply",
                    .result = "DQueryMatchResponse",
                    .keys = {"brokerid", "investoracno", "networkid", "matchtime", "orderno",
                             "subact", "productkind", "productid", "bs", "matchprice", "matchqty",
                             "matchseq", "matchpricefoot1", "matchpricefoot2", "note"}},
    .help = {.records = "korvex.trade.mondrel",
             .example_order = "productid=\"TXFA7\", bs=\"B\", ordertype=\"L\", price=21000, "
                              "ordercondition=\"R\", opencloseflag=\"0\""},
    .precheck = nullptr,
    .fill_order = &fill_order,
    .fill_replace = &fill_replace,
}};

// Resolves the Ravik protocol name through this table; fill_order reads its NEW_ORDER constant.
nb::object ravik() {
    return kp::trade_name(*kTable, "Ravik");
}

// A new order: the request's own fields, its account's broker, and its open/close flag.
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account) {
    kp::FieldBatch f;
    f.add("exectype", field(ravik(), "NEW_ORDER"));
    // A new order is sent with an empty orderno; brostel's fill_order sets none.
    f.add("orderno", nb::str(""));
    // The kind comes from Common's get_productkind, resolved on each call and given the request's
    // productid, where brostel.cpp derives it from the legs.
    f.add("productkind",
          field(kp::trade_name(*kTable, "Common"), "get_productkind")(field(obj, "productid")));
    // The broker is the passed account's company; actno and subactno go under investoracno and
    // subact.
    f.add("brokerid", field(account, "company"));
    f.add("investoracno", field(obj, "actno"));
    f.add("subact", field(obj, "subactno"));
    // One productid stands for the instrument; this step sets no stopprice or pricebase, unlike
    // brostel's.
    f.copy(obj, {"productid", "bs", "ordertype", "price", "orderqty", "ordercondition"});
    // The shared day-trade rule for the open/close flag.
    f.add("opencloseflag", kp::open_close_flag(obj));
    f.add("loginid", kp::login_id(self));
    // Nothing reaches rec before this line writes the whole batch.
    f.set_on(rec);
}

// An amendment: the booked order's product and side, and the terms its kind asks for.
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle booked) {
    // Each field is written to rec at once; orderno names the booked order being amended.
    kp::assign(rec, "orderno", field(obj, "orderno"));
    // exectype must be in place before fill_amended_terms below, which picks the terms by it.
    kp::assign(rec, "exectype", field(obj, "replacetype"));
    // Kind, broker, sub-account, product and side all repeat the booked order; only the account
    // number comes from the request.
    copy_fields(rec, booked, {"productkind", "brokerid", "subact", "productid", "bs"});
    kp::assign(rec, "investoracno", field(obj, "actno"));
    // This step itself sets no stopprice or pricebase on a domestic amendment.
    kp::fill_amended_terms(*kTable, rec, obj, booked);
    kp::assign(rec, "loginid", kp::login_id(self));
}

}  // namespace

// Must match the extension's file name, since Python looks up PyInit_kelmark to import it.
NB_MODULE(kelmark, m) {
    korvex::py::init_module();
    // Each listed module goes to import_all with m before the class is defined;
    // korvex.trade.mondrel, named as help.records in kTable, is among them.
    for (const char* module :
         {"korvex.core.linkwell", "korvex.core.httpclient", "korvex.core.logger",
          "korvex.core.common", "korvex.core.limiter", "korvex.core.error", "korvex.core.sign",
          "korvex.trade.mondrel", "korvex.trade.ravik"})
        kp::import_all(m, module);
    // Passes kOnClass where brostel passes kOnConstructor; kReportReceiver takes kTable's address
    // as a template argument, so the table needs static storage duration.
    kp::define_trade_client(m, "Kelmark",
                            "Domestic futures and options orders: new orders, amendments, "
                            "their reports and the report queries.",
                            kp::ClassText::kOnClass, *kTable, kp::kReportReceiver<kTable>);
}
