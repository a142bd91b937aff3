// korvex.quote.pelquin: the domestic futures quote client `Pelquin` and its code table `Format`.
// Pelquin is the shared quote-client base (py/support/quote/quote_client.h) plus this module's
// tables: its texts and settings keys, its queries and its subscriptions, each a row. Its steps
// are in py/support/quote/: the dispatch of received frames (pelquin_inbound.cpp, declared in
// quote_inbound.h), the requests and the replay of registrations after each connect
// (pelquin_requests.h), and the help texts (pelquin_help.h).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

#include "core/quote/kinds.h"
#include "core/quote/message.h"
#include "core/sync/no_destructor.h"
#include "core/wire/builders.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_help.h"
#include "py/support/client/client_state.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reexport.h"
#include "py/support/quote/pelquin_help.h"
#include "py/support/quote/pelquin_requests.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace kq = korvex::quote;
namespace kw = korvex::wire;
namespace kp = korvex::py;
namespace pelquin = korvex::py::pelquin;

namespace {

using namespace pelquin;  // the kinds and the rows of the tables

// The module name, used as the session table's module and as the method table's owner.
const char* kModule = "korvex.quote.pelquin";

// Pelquin's table sets only the session keys, seven kind keys, accepted heads, keep-alive and
// connect frames, replay and the inbound hooks. Every other QuoteClientTable field keeps its
// default, unlike Orvane's table. NoDestructor keeps it for the life of the process.
const korvex::sync::NoDestructor<kp::QuoteClientTable> kTable{kp::QuoteClientTable{
    .session = {.module = kModule,
                .log_file = "pelquin.txt",
                .auth_key = "auth_pelquin",
                .ip_key = "pelquin_default_serverip",
                .port_key = "pelquin_default_serverport",
                .servers_key = "pelquin_server_list"},
    .kinds = {"020", "021", "022", "023", "060", "080", "082"},
    .accepted_heads = {kq::kHeadReal, kq::kHeadQuery},
    .alive_frame = [] { return kw::quote::alive("API"); },
    .connect_frame = [](std::string_view userid) { return kw::quote::connecting(userid); },
    .replay = pelquin::replay,
    .attach = pelquin::inbound.attach_receiver,
    .on_message = pelquin::inbound.on_message,
}};

// One row per query method, each taking a single productid. answer_word is " end response" for the
// trade query and " response" for the rest. Only query_tick_data_bid_offer sets empty_is_ok.
const QueryRow kQueries[] = {
    {.name = "query_tick_data_trade",
     .doc = "查詢最後成交價量",
     .what = "last trade (price, quantity, the day's total quantity)",
     .kind = k020,
     .tag = "query_tickdatatrade",
     .answer_word = " end response",
     .empty_is_ok = false},
    {.name = "query_tick_data_high_low",
     .doc = "查詢最高(低)價",
     .what = "day's high and low",
     .kind = k021,
     .tag = "query_tickdatahighlow",
     .answer_word = " response",
     .empty_is_ok = false},
    {.name = "query_tick_data_before_trade",
     .doc = "查詢最後盤前成交價量",
     .what = "last pre-open trade",
     .kind = k022,
     .tag = "query_tickdatabeforetrade",
     .answer_word = " response",
     .empty_is_ok = false},
    {.name = "query_tick_data_open",
     .doc = "查詢開盤價",
     .what = "opening price",
     .kind = k023,
     .tag = "query_tickdataopen",
     .answer_word = " response",
     .empty_is_ok = false},
    {.name = "query_index_data",
     .doc = "查詢現貨成交價",
     .what = "index (spot) value",
     .kind = k060,
     .tag = "query_indexdata",
     .answer_word = " response",
     .empty_is_ok = false},
    {.name = "query_tick_data_bid_offer",
     .doc = "查詢最後五檔",
     .what = "five best bids and offers",
     .kind = k080,
     .tag = "query_tickdatabidoffer",
     .answer_word = " response",
     .empty_is_ok = true},
    {.name = "query_tick_data_before_bid_offer",
     .doc = "查詢最後盤前五檔",
     .what = "five best pre-open bids and offers",
     .kind = k082,
     .tag = "query_tickdatabeforebidoffer",
     .answer_word = " response",
     .empty_is_ok = false},
};

// The log and result texts below are published spellings, odd blanks and spellings included:
// keep them as they stand.
const korvex::sync::NoDestructor<std::vector<SubscribeRow>> kSubscribes{std::vector<SubscribeRow>{
    {.name = "subscribe_trade_bid_offer",
     .doc = "註冊成交.賣賣價量",
     .what = "trades and five best bids and offers, in the session and before the open",
     .listed = "get_subscribe_trade_bid_offer",
     .reg = true,
     .index_pair = false,
     .x_test = true,
     .capacity = k020,
     .kinds = {k020, k080, k022, k082},
     .tag = "subscribe_tradebidoffer productid",
     .end_word = " finished",
     .failure_line = "subscribe_tradebidoffer -Exception ",
     .failure_text = "註冊發生失敗 "},
    {.name = "unsubscribe_trade_bid_offer",
     .doc = "反註冊成交.賣賣價量",
     .what = "trades and five best bids and offers, in the session and before the open",
     .listed = "get_subscribe_trade_bid_offer",
     .reg = false,
     .index_pair = false,
     .x_test = true,
     .capacity = -1,
     .kinds = {k020, k080, k022, k082},
     .tag = "unsubscribe_tradebidoffer productid",
     .end_word = " finished",
     .failure_line = "unsubscribe_tradebidoffer -Exception ",
     .failure_text = "反註冊發生錯誤 "},
    {.name = "subscribe_high_low",
     .doc = "註冊最高最低價",
     .what = "day's high and low",
     .listed = "get_subscribe_highlow",
     .reg = true,
     .index_pair = false,
     .x_test = true,
     .capacity = k021,
     .kinds = {k021},
     .tag = "subscribe_highlow productid",
     .end_word = " finished",
     .failure_line = "subscribe_highlow -Exception ",
     .failure_text = "註冊發生失敗 "},
    {.name = "unsubscribe_high_low",
     .doc = "反註冊最高最低價",
     .what = "day's high and low",
     .listed = "get_subscribe_highlow",
     .reg = false,
     .index_pair = false,
     .x_test = true,
     .capacity = -1,
     .kinds = {k021},
     .tag = "unsubscribe_highlow productid",
     .end_word = " finished",
     .failure_line = "unsubscribe_highlow -Exception ",
     .failure_text = "反註冊發生失敗 "},
    {.name = "subscribe_open",
     .doc = "註冊開盤價",
     .what = "opening price",
     .listed = "get_subscribe_open",
     .reg = true,
     .index_pair = false,
     .x_test = false,
     .capacity = k023,
     .kinds = {k023},
     .tag = "subscribe_open productid",
     .end_word = " finished",
     .failure_line = "subscribe_open -Exception ",
     .failure_text = "註冊發生失敗 "},
    {.name = "unsubscribe_open",
     .doc = "反註冊開盤價",
     .what = "opening price",
     .listed = "get_subscribe_open",
     .reg = false,
     .index_pair = false,
     .x_test = false,
     .capacity = -1,
     .kinds = {k023},
     .tag = "unsubscribe_open productid",
     .end_word = " finished",
     .failure_line = "unsubscribe_open -Exception ",
     .failure_text = "反註冊發生失敗 "},
    {.name = "subscribe_index_data",
     .doc = "註冊現貨價",
     .what = "index (spot) value",
     .listed = "get_subscribe_index_data",
     .reg = true,
     .index_pair = true,
     .x_test = true,
     .capacity = k060,
     .kinds = {k060},
     .tag = "subscribe_indexdata kind",
     .end_word = " fineshed",  // published spelling, keep
     .failure_line = "subscribe_indexdata -Exception ",
     .failure_text = "註冊發生失敗 "},
    {.name = "unsubscribe_index_data",
     .doc = "反註冊現貨價",
     .what = "index (spot) value",
     .listed = "get_subscribe_index_data",
     .reg = false,
     .index_pair = true,
     .x_test = true,
     .capacity = -1,
     .kinds = {k060},
     .tag = "unsubscribe_indexdata kind",
     .end_word = " fineshed",                               // published spelling, keep
     .failure_line = "unsubscribe__indexdata -Exception ",  // published spelling, keep
     .failure_text = "反註冊發生失敗 "},
}};

// The methods that return the subscription lists.
const ListRow kLists[] = {
    {"get_subscribe_trade_bid_offer", "i020_subscribes", "get_subscribe_tradebidoffer",
     "查詢已註冊成交.賣賣價量 商品"},
    {"get_subscribe_highlow", "i021_subscribes", "get_subscribe_highlow", "查詢已註冊最高最低價"},
    {"get_subscribe_index_data", "i060_subscribes", "get_subscribe_indexdata",
     "查詢已註冊現貨 商品"},
    {"get_subscribe_open", "i023_subscribes", "get_subscribe_open", "查詢已註冊開盤價 商品"},
};

// Adds a one-argument method per query row, then one method per subscription row. Only the two
// index rows set index_pair and take kind and index. Every other row takes productid and passes
// None in the kind slot.
void add_requests(kp::MethodTable& methods) {
    for (const QueryRow& row : kQueries)
        methods.def1(row.name, {"productid", "str"}, response_of(row).c_str(),
                     query_help(row).c_str(), [&row](nb::handle self, nb::handle id) {
                         // row refers into kQueries, a namespace-scope array. self and the
                         // productid go straight to pelquin::query with the table.
                         return pelquin::query(self, *kTable, row, id);
                     });
    // Rows are bound by reference into the vector held by kSubscribes, which NoDestructor never
    // frees, so the captured references stay valid.
    for (const SubscribeRow& row : *kSubscribes) {
        if (row.index_pair)
            methods.def(row.name, {{"kind", "str"}, {"index", "str"}}, kp::kPairResult,
                        subscribe_help(row).c_str(), [&row](std::vector<nb::object>& a) {
                            // a[0] is self, a[1] the kind and a[2] the index.
                            return pelquin::subscribe(a[0], *kTable, row, a[1], a[2]);
                        });
        else
            methods.def1(row.name, {"productid", "str"}, kp::kPairResult,
                         subscribe_help(row).c_str(), [&row](nb::handle self, nb::handle id) {
                             // None fills the kind slot, and the productid takes the place the
                             // index holds for the pair rows.
                             return pelquin::subscribe(self, *kTable, row, nb::none(), id);
                         });
    }
}

// "I020" for kind 020.
std::string code_name(const kq::KindSpec& k) {
    // E.g. key "020" gives "I020".
    std::string name(1, 'I');
    name += k.key;
    return name;
}

// For each kind, in kq::kKinds order, Format gets a set I<key>_HEAD of its reply codes and a str
// I<key> with its request code. It then gets five X names and an explicit None docstring.
void make_format(nb::module_ m) {
    nb::dict attrs;
    for (const kq::KindSpec& k : kq::kKinds) {
        nb::object codes = nb::steal(PySet_New(nullptr));
        if (!codes.is_valid()) throw nb::python_error();
        for (const char* r : k.replies)
            if (r && PySet_Add(codes.ptr(), nb::str(r).ptr()) != 0) throw nb::python_error();
        attrs[(code_name(k) + "_HEAD").c_str()] = codes;
    }
    for (const kq::KindSpec& k : kq::kKinds) attrs[code_name(k).c_str()] = nb::str(k.request_code);
    // Each X constant's value equals its name, e.g. Format.X020 == "X020".
    for (const char* x : {"X010", "X020", "X021", "X060", "X080"}) attrs[x] = nb::str(x);
    // Unlike Orvane's Format, this class carries no docstring text.
    attrs["__doc__"] = nb::none();
    kp::make_namespace_class(m, "Format", attrs);
}

// The name and annotation text of each event attribute, passed to client_namespace. Push callbacks
// name the record they receive, e.g. DTickDataTrade for on_tick_data_trade.
const char* const kCallbacks[][2] = {
    {"on_error", "Optional[Callable[[Any, Any], None]]"},
    {"on_connected", "Optional[Callable[[Any, Any], None]]"},
    {kp::client_name::on_disonnected, "Optional[Callable[[Any, Any], None]]"},
    {"on_tick_data_trade", "Optional[Callable[[Any, DTickDataTrade], None]]"},
    {"on_tick_data_high_low", "Optional[Callable[[Any, DTickDataHighLow], None]]"},
    {"on_index_data", "Optional[Callable[[Any, DIndexData], None]]"},
    {"on_tick_data_bid_offer", "Optional[Callable[[Any, DTickDataBidOffer], None]]"},
    {"on_tick_data_before_trade", "Optional[Callable[[Any, DTickDataBeforeTrade], None]]"},
    {"on_tick_data_before_bid_offer", "Optional[Callable[[Any, DTickDataBeforeBidOffer], None]]"},
    {"on_tick_data_open", "Optional[Callable[[Any, DTickDataOpen], None]]"},
};

// Builds Pelquin in the same order as Orvane, but with its callbacks in the namespace and the four
// subscription-list getters added between the session methods and the requests. Its class text
// goes on the constructor (kOnConstructor).
void make_pelquin(nb::module_ m) {
    nb::dict ns = kp::client_namespace(m, "Pelquin", kCallbacks);
    kp::MethodTable methods(ns, kModule, "Pelquin");
    std::vector<kp::ClientCallback> pushes;
    for (const kq::KindSpec& k : kq::kKinds)
        pushes.push_back(kp::push_callback(k.callback, k.record));
    const kp::ClientTexts texts =
        kp::client_texts({"Pelquin",
                          "Domestic futures and options quotes: snapshot queries, "
                          "and subscriptions whose ticks it pushes.",
                          true, pushes, kp::ClassText::kOnConstructor});
    kp::add_session_methods(methods, *kTable, texts.init);
    // Each getter takes only self, declares List[str] and returns get_subscribes of its row's list
    // and tag. Rows are captured by reference into the namespace-scope kLists.
    for (const ListRow& row : kLists)
        methods.def0(
            row.name, "List[str]", list_help(row, *kSubscribes).c_str(),
            [&row](nb::handle self) { return kp::get_subscribes(self, row.list, row.tag); });
    add_requests(methods);
    kp::add_event_methods(methods, ns, *kTable);
    // The class docstring is set only when the generated class text is non-empty.
    if (!texts.cls.empty()) ns["__doc__"] = texts.cls.c_str();
    kp::make_client_class(m, "Pelquin", ns);
}

}  // namespace

// Tuple becomes a lazy name from typing, and five modules are star-imported before the inbound
// names, request names and classes are made. __all__ limits a star import of this module to
// Pelquin and Format.
NB_MODULE(pelquin, m) {
    korvex::py::init_module();
    m.doc() = "內期行情\n   註冊接收即時和查詢\n";
    kp::lazy_name(m, "Tuple", "typing", "Tuple");
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.common");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.quote.mondrel");
    pelquin::inbound.make_names(m);
    pelquin::make_request_names();
    make_pelquin(m);
    make_format(m);
    m.attr("__all__") = nb::make_tuple("Pelquin", "Format");
}
