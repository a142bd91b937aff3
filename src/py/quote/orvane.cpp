// korvex.quote.orvane: the foreign futures quote client `Orvane` and its kind table `Format`.
// Orvane is the shared quote-client base (py/support/quote/quote_client.h) plus this module's
// tables: its texts and settings keys, its queries and its subscriptions, each a row. Its steps
// are in py/support/quote/: the dispatch of received frames (orvane_inbound.cpp, declared in
// quote_inbound.h), the requests and the replay of its subscribed contracts after each connect
// (orvane_requests.h), and the help texts (orvane_help.h).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

#include "core/quote/foreign.h"
#include "core/sync/no_destructor.h"
#include "core/wire/builders.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_help.h"
#include "py/support/client/client_state.h"
#include "py/support/interp/args.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reexport.h"
#include "py/support/quote/orvane_help.h"
#include "py/support/quote/orvane_requests.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace kf = korvex::quote::foreign;
namespace kw = korvex::wire;
namespace kp = korvex::py;
namespace orvane = korvex::py::orvane;

namespace {

using orvane::QueryRow;
using orvane::SubscribeRow;

// The module name, used as the session table's module and as the method table's owner.
const char* kModule = "korvex.quote.orvane";

// The kind keys, in kf::kKinds order, for the table's kinds field.
std::vector<std::string> kind_keys() {
    std::vector<std::string> keys;
    for (const korvex::quote::KindSpec& k : kf::kKinds) keys.emplace_back(k.key);
    return keys;
}

// The connect and disconnect callbacks come first, then one push callback per kind in kKinds
// order; the disconnect name is used as kp::client_name spells it.
std::vector<const char*> callback_names() {
    std::vector<const char*> names = {kp::client_name::on_connected,
                                      kp::client_name::on_disonnected};
    for (const korvex::quote::KindSpec& k : kf::kKinds) names.push_back(k.callback);
    return names;
}

// The table that drives the shared quote-client base for Orvane: settings keys, accepted frame
// heads, the keep-alive and connect frames, the replay after connect, the inbound hooks and the
// base's texts and flags. NoDestructor keeps it for the life of the process. The replay lambda
// reads *kTable itself, which works because it runs only after the table is built.
const korvex::sync::NoDestructor<kp::QuoteClientTable> kTable{kp::QuoteClientTable{
    .session = {.module = kModule,
                .log_file = "orvane.txt",
                .auth_key = "auth_orvane",
                .ip_key = "orvane_default_serverip",
                .port_key = "orvane_default_serverport",
                .servers_key = "orvane_server_list"},
    .kinds = kind_keys(),
    .accepted_heads = {kf::kHeadReal, kf::kHeadQuery},
    .alive_frame = [] { return kw::quote::alive("API"); },
    .connect_frame = [](std::string_view userid) { return kw::quote::connecting(userid); },
    .replay = [](nb::handle self, nb::handle socket) { orvane::replay(self, *kTable, socket); },
    .attach = orvane::inbound.attach_receiver,
    .field_prefix = "",
    .subscribe_list = "subscribes",
    .subscribe_list_type = "Optional[List[FContract]]",
    .callbacks = callback_names(),
    .connected_prefix = kp::kMessageFailure,
    .error_prefix = kp::kMessageFailure,
    .error_order = kp::TellingOrder::kLogFirst,
    .plain_server_answers = true,
    .on_message = orvane::inbound.on_message,
    .subscribe_list_holds =
        "the contracts registered with `subscribe` and not unregistered since, as `FContract` "
        "records (`exchage`, `symbol`, `ym`, `strike`, `cp`, and 0 for the two display fields), "
        "each once, in the order they joined the list",
    .server_binding = kp::bind_exact_arguments,
}};

// One row per snapshot query method. Each method takes exchange, symbol, ym, strike and cp, gets
// its result type from response_of and its help from query_help, which uses what.
const QueryRow kQueries[] = {
    {.name = "query_tick_data_trade",
     .doc = "查詢最後成交價量",
     .what = "last trade",
     .kind = kf::kKindTrade,
     .tag = "query_tickdatatrade"},
    {.name = "query_tick_data_bid",
     .doc = "查詢最佳買進報價",
     .what = "ten best bids",
     .kind = kf::kKindBid,
     .tag = "query_tickdatabid"},
    {.name = "query_tick_data_offer",
     .doc = "最佳賣出報價",
     .what = "ten best offers",
     .kind = kf::kKindOffer,
     .tag = "query_tickdataoffer"},
    {.name = "query_tick_data_implied",
     .doc = "隱含買賣價量",
     .what = "implied best bid and offer",
     .kind = kf::kKindImplied,
     .tag = "query_tickdataimplied"},
    {.name = "query_tick_data_open_close",
     .doc = "查詢開收盤價",
     .what = "opening and closing prices",
     .kind = kf::kKindOpenClose,
     .tag = "query_tickdataopenclose"},
    {.name = "query_tick_data_high_low",
     .doc = "查詢最高最低價",
     .what = "day's high and low",
     .kind = kf::kKindHighLow,
     .tag = "query_tickdatahighlow"},
    {.name = "query_tick_data_settle",
     .doc = "查詢結算價",
     .what = "settlement prices",
     .kind = kf::kKindSettle,
     .tag = "query_tickdatasettle"},
};

// The two subscription rows: reg tells registering from unregistering, and failure and answer are
// the two failure texts that orvane::subscribe receives with the row.
const SubscribeRow kSubscribe = {.name = "subscribe",
                                 .doc = "註冊",
                                 .reg = true,
                                 .tag = "subscribe",
                                 .failure = "subscribe_tradebidoffer -Exception ",
                                 .answer = "註冊商品發生失敗 "};
const SubscribeRow kUnsubscribe = {.name = "unsubscribe",
                                   .doc = "反註冊",
                                   .reg = false,
                                   .tag = "unsubscribe_",
                                   .failure = "unsubscribe_tradebidoffer -Exception ",
                                   .answer = "反註冊發生失敗 "};

// ---- Classes ------------------------------------------------------------------------------

void add_requests(kp::MethodTable& methods) {
    // Rows are captured by reference into a namespace-scope array, so they stay valid for every
    // later call. a[0] is self, and a[1]..a[5] follow the declared parameter order.
    for (const QueryRow& row : kQueries)
        methods.def(row.name,
                    {{"exchange", "str"},
                     {"symbol", "str"},
                     {"ym", "str"},
                     {"strike", "str"},
                     {"cp", "str"}},
                    orvane::response_of(row).c_str(), orvane::query_help(row).c_str(),
                    [&row](std::vector<nb::object>& a) {
                        return orvane::query(a[0], *kTable, row, a[1], a[2], a[3], a[4], a[5]);
                    });
    // Subscription methods declare cp before strike, the reverse of the queries, and pass
    // a[1]..a[5] in that order, so orvane::subscribe gets cp fourth and strike fifth. Only these
    // methods bind with bind_exact_arguments. Each row pointer refers to a namespace-scope row.
    for (const SubscribeRow* row : {&kSubscribe, &kUnsubscribe})
        methods.def(
            row->name,
            {{"exchange", "str"},
             {"symbol", "str"},
             {"ym", "str"},
             {"cp", "str"},
             {"strike", "str"}},
            kp::kPairResult, orvane::subscribe_help(*row).c_str(),
            [row](std::vector<nb::object>& a) {
                return orvane::subscribe(a[0], *kTable, *row, a[1], a[2], a[3], a[4], a[5]);
            },
            kp::bind_exact_arguments);
}

// Builds Orvane on a client namespace with no extra callbacks. It adds one push callback text per
// kind, then the session methods, requests and event methods in that order, before making the
// class.
void make_orvane(nb::module_ m) {
    nb::dict ns = kp::client_namespace(m, "Orvane", {});
    kp::MethodTable methods(ns, kModule, "Orvane");
    std::vector<kp::ClientCallback> pushes;
    for (const auto& k : kf::kKinds) pushes.push_back(kp::push_callback(k.callback, k.record));
    // texts.init is the constructor help passed to add_session_methods, and texts.cls the class
    // docstring. Orvane passes kOnClass where Pelquin passes kOnConstructor.
    const kp::ClientTexts texts =
        kp::client_texts({"Orvane",
                          "Foreign futures and options quotes: snapshot queries, "
                          "and subscriptions whose ticks it pushes.",
                          true, pushes, kp::ClassText::kOnClass});
    kp::add_session_methods(methods, *kTable, texts.init);
    add_requests(methods);
    kp::add_event_methods(methods, ns, *kTable);
    // The class docstring is set only when the generated class text is non-empty.
    if (!texts.cls.empty()) ns["__doc__"] = texts.cls.c_str();
    kp::make_client_class(m, "Orvane", ns);
}

// constants[k] names kf::kKinds[k], so this array's order must match kKinds and kKindCount must
// not exceed its seven entries. Each constant's value is that kind's request code.
void make_format(nb::module_ m) {
    const char* constants[] = {"TICKDATATRADE",   "TICKDATABID",     "TICKDATAOFFER",
                               "TICKDATAIMPLIED", "TICKDATAHIGHLOW", "TICKDATAOPENCLOSE",
                               "TICKDATASETTLE"};
    nb::dict attrs;
    for (std::size_t k = 0; k < kf::kKindCount; ++k)
        attrs[constants[k]] = nb::str(kf::kKinds[k].request_code);
    // Each I0.._HEAD name maps to a set holding its listed received codes as str.
    const std::pair<const char*, std::vector<const char*>> heads[] = {
        {"I020_HEAD", {"21", "51"}}, {"I021_HEAD", {"25", "55"}}, {"I022_HEAD", {"27", "57"}},
        {"I060_HEAD", {"15"}},       {"I080_HEAD", {"22", "52"}}, {"I082_HEAD", {"28", "58"}}};
    for (const auto& [name, codes] : heads) {
        // PySet_New signals failure with a null result and PySet_Add with a non-zero return;
        // either is rethrown as the pending Python error.
        nb::object set = nb::steal(PySet_New(nullptr));
        if (!set.is_valid()) throw nb::python_error();
        for (const char* c : codes)
            if (PySet_Add(set.ptr(), nb::str(c).ptr()) != 0) throw nb::python_error();
        attrs[name] = set;
    }
    kp::make_namespace_class(
        m, "Format", attrs,
        "The foreign quote codes, read on the class: TICKDATA... the kind code of each data kind "
        "(\"P1\" trades to \"P7\" settlement prices), I0.._HEAD sets of received data codes. "
        "Never made.");
}

}  // namespace

// The star imports run before make_names and the classes. __all__ limits a star import of this
// module to Orvane and Format.
NB_MODULE(orvane, m) {
    korvex::py::init_module();
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.quote.veltrix");
    orvane::inbound.make_names(m);
    make_orvane(m);
    make_format(m);
    m.attr("__all__") = nb::make_tuple("Orvane", "Format");
}
