// korvex.trade.brostel: the foreign futures trading client, the trade-client base with the
// foreign texts, settings keys and records, the product check of a new order, and the two
// steps that fill a "210" request of one or two legs.
#include <nanobind/nanobind.h>

#include <initializer_list>

#include "core/sync/no_destructor.h"
#include "py/support/client/product_refusal.h"
#include "py/support/fast/field_setter.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/values.h"
#include "py/support/trade/trade_client.h"
#include "py/support/trade/trade_inbound.h"
#include "py/support/trade/trade_requests.h"

namespace nb = nanobind;
namespace kp = korvex::py;

namespace {

// The module's dotted name, given to the session part of kTable below; kelmark.cpp keeps its own
// under the same constant name.
constexpr const char* kModule = "korvex.trade.brostel";

using kp::copy_fields;
using kp::field;

// Declared ahead of kTable because the table stores the addresses of these three steps as its
// precheck, fill_order and fill_replace; their signatures must match those fields.
kp::Refusal product_check(nb::handle self, nb::handle obj, const kp::RefuseRequest& refuse);
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account);
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle booked);

// Made in place: GCC 12 takes a move of this table into its storage for reads of members it
// never initialised (-Wmaybe-uninitialized).
const korvex::sync::NoDestructor<kp::TradeClientTable> kTable{[] {
    // Texts, settings keys and record names the shared trade-client base reads for this client,
    // with the three steps above as function pointers. Unlike kelmark's table, this one sets a
    // precheck, a signed_id, callback_types, protocol_constants and the two flags at its end. Its
    // order and both queries pass kp::TellingOrder::kTellFirst.
    return kp::TradeClientTable{
        .session = {.module = kModule,
                    .log_file = "brostel.txt",
                    .auth_key = "auth_brostel",
                    .ip_key = "brostel_default_serverip",
                    .port_key = "brostel_default_serverport",
                    .servers_key = "brostel_server_list"},
        .limit_key = "brostel_limit_counts",
        .protocol = "Lomere",
        .request_record = "Send210",
        .response = "FOrderResponse",
        .reply_function = "310",
        .reply_record = "Response310",
        .match_function = "311",
        .match_record = "Response311",
        .order = {.name = "order",
                  .request = "FOrderObject",
                  .error_prefix = "order ",
                  .sign_error = "orderSend -sign error ",
                  .send_error = "orderSend -Exception ",
                  .failure_order = kp::TellingOrder::kTellFirst},
        .replace = {.name = "replace_order",
                    .request = "FReplaceObject",
                    .error_prefix = "replace_order - ",
                    .sign_error = "replace_order -sign error ",
                    .send_error = "orderSend -Exception "},
        .reply_query = {.name = "query_reply",
                        .path = "/FOrderReply?investorNo=",
                        .begin_param = "&begin_order_time=",
                        .end_param = "&end_order_time=",
                        .begin_label = " begin_order_time",
                        .end_label = " end_order_time",
                        .refusal_prefix = "query_reply - ",
                        .exception_prefix = "query_reply - Exception ",
                        .failure_order = kp::TellingOrder::kTellFirst,
                        .record = "FOrderReply",
                        .result = "FQueryReplyResponse",
                        .keys = {"brokerid",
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
        .match_query = {.name = "query_match",
                        .path = "/FMatchReply?investorNo=",
                        .begin_param = "&beginMatchTime=",
                        .end_param = "&endMatchTime=",
                        .begin_label = " begin_order_time",
                        .end_label = " end_order_time",
                        .refusal_prefix = "query_match - Exception ",
                        .exception_prefix = "query_match - Exception ",
                        .failure_order = kp::TellingOrder::kTellFirst,
                        .record = "FMatchReply",
                        .result = "FQueryMatchResponse",
                        .keys = {"brokerid",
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
        .help = {.records = "korvex.trade.veltrix",
                 .example_order = "exchange=\"CME\", symbol=\"ES\", maturitymonthyear=\"202703\", "
                                  "putorcall=\"F\", side1=\"B\", bs=\"B\", ordertype=\"L\", "
                                  "price=5900, ordercondition=\"R\", opencloseflag=\"0\"",
                 .own_refusal =
                     ", or MSG012 with \"無此商品權限\" (an exchange or symbol that is "
                     "empty or holds a blank or an unprintable character, refused before "
                     "the budget is counted)",
                 .record_seq = "its `seq` the sequence field of the header of its last order "
                               "report, as received: padded with blanks to ten characters "
                               "(\"123450001 \"), so `seq.strip()` is this one"},
        .precheck = &product_check,
        .fill_order = &fill_order,
        .fill_replace = &fill_replace,
        .signed_id = "New",
        .callback_types = {"Optional[Callable[[Any, Any], None]]",
                           "Optional[Callable[[Any, Any], None]]",
                           "Optional[Callable[[Any, Any], None]]",
                           "Optional[Callable[[Any, FOrderReply], None]]",
                           "Optional[Callable[[Any, FMatchReply], None]]"},
        .protocol_constants = {"START",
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
        .servers_always_refused = true,
        .callbacks_on_object = true,
    };
}};

// Resolves the Lomere protocol name through this table; fill_order reads its NEW_ORDER constant,
// one of the protocol_constants listed in kTable.
nb::object lomere() {
    return kp::trade_name(*kTable, "Lomere");
}

// Only the first leg's product is checked; any answer but False lets the order pass.
kp::Refusal product_check(nb::handle, nb::handle obj, const kp::RefuseRequest& refuse) {
    // check_symbol is resolved from Common on every call, so this function holds no handle to it
    // between orders.
    nb::object check = field(kp::trade_name(*kTable, "Common"), "check_symbol");
    // Both values are kept so that the refusal text below names the same exchange and symbol that
    // were checked.
    nb::object exchange = field(obj, "exchange"), symbol = field(obj, "symbol");
    // An empty Refusal means no refusal. It is returned for None, True or any other answer not
    // equal to False.
    if (!kp::equals_false(check(exchange, symbol))) return {};
    // refuse, supplied by the caller, turns the code MSG012 and the text into the Refusal this
    // check returns.
    return refuse("MSG012", kp::product_refusal_text("無此商品權限", exchange, symbol));
}

// Compares by value with the text "F"; None or any other value counts as not a future.
bool is_future(nb::handle putorcall) {
    return kp::equals(putorcall, nb::str("F"));
}

// The kind sent with a new order: one leg or two by `symbol2`, futures or options by the put/call
// field of the last leg.
const char* product_kind(nb::handle obj) {
    // Example: symbol2 None and putorcall "F" give "1"; symbol2 "NQ" and putorcall2 "C" give "4".
    // On two legs the first leg's putorcall is not read at all.
    nb::object symbol2 = field(obj, "symbol2");
    // Only None and the empty text mean one leg; a symbol2 made of blanks counts as a second leg.
    if (symbol2.is_none() || kp::equals(symbol2, nb::str("")))
        return is_future(field(obj, "putorcall")) ? "1" : "2";
    return is_future(field(obj, "putorcall2")) ? "3" : "4";
}

// The instrument fields of both legs, named alike on the request, the booked order and the record,
// so fill_order copies them from the request and fill_replace from the booked order.
constexpr std::initializer_list<const char*> kLegs = {
    "exchange", "symbol",  "maturitymonthyear",  "putorcall",  "strikeprice",
    "side1",    "symbol2", "maturitymonthyear2", "putorcall2", "strikeprice2",
    "side2"};

// A new order: the request's own legs and terms, its account's broker, and its open/close
// flag.
void fill_order(nb::handle self, nb::handle rec, nb::handle obj, nb::handle account) {
    // Values are gathered in f and written to rec only by set_on at the end, so rec gets none of
    // them before every read below has run.
    kp::FieldBatch f;
    // exectype is the Lomere NEW_ORDER constant here, where fill_replace takes the request's
    // replacetype.
    f.add("exectype", field(lomere(), "NEW_ORDER"));
    f.add("productkind", nb::str(product_kind(obj)));
    // The broker is the passed account's company, never a field of the request.
    f.add("brokerid", field(account, "company"));
    // The request's actno and subactno are sent under the record's names investoracno and subact.
    f.add("investoracno", field(obj, "actno"));
    f.add("subact", field(obj, "subactno"));
    f.copy(obj, kLegs);
    // These terms keep their names; stopprice is copied as the request holds it, whatever the
    // ordertype.
    f.copy(obj, {"bs", "ordertype", "price", "stopprice", "orderqty", "ordercondition"});
    // The shared helper gives both clients the same day-trade rule for the open/close flag.
    f.add("opencloseflag", kp::open_close_flag(obj));
    // pricebase is always 0 on a new order; fill_replace sets the same value on amendments.
    f.add("pricebase", nb::int_(0));
    // loginid comes from the client's settings, so a loginid on the request is not used.
    f.add("loginid", kp::login_id(self));
    f.set_on(rec);
}

// An amendment: the booked order's kind, broker and legs; the terms its kind asks for; the stop
// price always from the request.
void fill_replace(nb::handle self, nb::handle rec, nb::handle obj, nb::handle booked) {
    // Unlike fill_order, each field is written to rec at once; orderno names the booked order
    // being amended.
    kp::assign(rec, "orderno", field(obj, "orderno"));
    // exectype must be set before fill_amended_terms below, which chooses the terms by it.
    kp::assign(rec, "exectype", field(obj, "replacetype"));
    // Kind, broker and sub-account repeat the booked order; only the account number comes from the
    // request, as actno.
    copy_fields(rec, booked, {"productkind", "brokerid", "subact"});
    kp::assign(rec, "investoracno", field(obj, "actno"));
    // Legs and side come from the booked order too, so leg fields on the request are not sent.
    copy_fields(rec, booked, kLegs);
    copy_fields(rec, booked, {"bs"});
    // Runs only after the legs and exectype are in place on rec.
    kp::fill_amended_terms(*kTable, rec, obj, booked);
    kp::assign(rec, "pricebase", nb::int_(0));
    // Written after fill_amended_terms, so the request's stopprice is what rec holds whatever that
    // helper set.
    copy_fields(rec, obj, {"stopprice"});
    kp::assign(rec, "loginid", kp::login_id(self));
}

}  // namespace

// The name here must match the built extension's file name, since Python looks up PyInit_brostel
// to import korvex.trade.brostel.
NB_MODULE(brostel, m) {
    // Runs before any import or class definition in this module.
    korvex::py::init_module();
    m.doc() = "外期交易\n    負責下單,改單,回報接收,回報查詢\n";
    // Each listed module goes to import_all with m, in this order, before the class is defined;
    // korvex.trade.veltrix, named as help.records in kTable, is among them.
    for (const char* module :
         {"korvex.core.linkwell", "korvex.core.httpclient", "korvex.core.logger",
          "korvex.core.common", "korvex.core.limiter", "korvex.core.error", "korvex.trade.lomere",
          "korvex.trade.veltrix", "korvex.core.sign"})
        kp::import_all(m, module);
    // Passes kOnConstructor where kelmark passes kOnClass; kReportReceiver takes kTable's address
    // as a template argument, which needs the table's static storage duration.
    kp::define_trade_client(m, "Brostel",
                            "Foreign futures and options orders, of one or two legs: new orders, "
                            "amendments, their reports and the report queries.",
                            kp::ClassText::kOnConstructor, *kTable, kp::kReportReceiver<kTable>);
}
