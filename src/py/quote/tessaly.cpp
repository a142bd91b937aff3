// korvex.quote.tessaly: the stock quote client `Tessaly` and its feed-code table `Format`.
// Tessaly is the shared quote-client base (py/support/quote/quote_client.h) plus this module's
// tables: its texts and settings keys, the names of its queues, callbacks and records, its
// queries, its subscription kinds and subscriptions, each a row, and the index codes its help
// lists. Its steps are in py/support/quote/: the dispatch of received frames
// (tessaly_inbound.h), the requests and the replay of registrations after each connect
// (tessaly_requests.h), its constructor, close and server choice (tessaly_client.h), and the
// help texts (tessaly_help.h).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <span>
#include <string>
#include <vector>

#include "core/quote/stock_batch.h"
#include "core/sync/no_destructor.h"
#include "core/wire/builders.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_help.h"
#include "py/support/client/client_state.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reexport.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/tessaly_client.h"
#include "py/support/quote/tessaly_help.h"
#include "py/support/quote/tessaly_inbound.h"
#include "py/support/quote/tessaly_requests.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace ks = korvex::quote::stock;
namespace kw = korvex::wire;
namespace kp = korvex::py;
namespace tessaly = korvex::py::tessaly;

namespace {

using namespace tessaly;  // the kinds and the rows of the tables

// The module name, used both for the session settings and for the method table.
const char* kModule = "korvex.quote.tessaly";

// Each row is a callback name and its annotation. The first three are connection events; the rest
// receive data records.
const char* const kCallbacks[][2] = {
    {"on_error", "Optional[Callable[[Any, Any], None]]"},
    {"on_connected", "Optional[Callable[[Any, Any], None]]"},
    {kp::client_name::on_disonnected, "Optional[Callable[[Any, Any], None]]"},
    {"on_base_data", "Optional[Callable[[Any, BaseData], None]]"},
    {"on_tick_data", "Optional[Callable[[Any, TickData], None]]"},
    {"on_tick_data_open_close", "Optional[Callable[[Any, TickDataOpenClose], None]]"},
    {"on_index_data", "Optional[Callable[[Any, IndexData], None]]"},
    {"on_otc_base_data", "Optional[Callable[[Any, BaseData], None]]"},
    {"on_otc_tick_data", "Optional[Callable[[Any, TickData], None]]"},
    {"on_otc_tick_data_open_close", "Optional[Callable[[Any, TickDataOpenClose], None]]"},
    {"on_otc_index_data", "Optional[Callable[[Any, IndexData], None]]"},
};
// From this index onward the rows are data callbacks, and kRecords follows them one to one.
constexpr int kDataCallbacksFrom = 3;  // the data callbacks also exist on the class, as None
// The record each data callback is called with.
const char* const kRecords[] = {"BaseData", "TickData", "TickDataOpenClose", "IndexData",
                                "BaseData", "TickData", "TickDataOpenClose", "IndexData"};
// Keeps the record list aligned with the data callbacks: 11 callbacks minus 3 leaves 8 records.
static_assert(std::size(kRecords) == std::size(kCallbacks) - kDataCallbacksFrom);

// The callbacks after on_error, which the constructor sets to None.
std::vector<const char*> callback_names() {
    std::vector<const char*> names;
    for (std::size_t i = 1; i < std::size(kCallbacks); ++i) names.push_back(kCallbacks[i][0]);
    return names;
}

// Request codes of each kind, indexed by SubKind.
const KindCodes kKindCodes[] = {
    {{0x01, 0x06, 0x0C}, 3},
    {{0x16, 0x1B, 0x20}, 3},
    {{0x0A}, 1},
    {{0x21}, 1},
};

// Built once and never destroyed. The lambdas read *kTable only when they are called, after this
// initializer has finished, so they can refer to it without capturing anything. `replay` passes
// kKindCodes, the same code table the subscribe methods use.
const korvex::sync::NoDestructor<kp::QuoteClientTable> kTable{kp::QuoteClientTable{
    .session = {.module = kModule,
                .log_file = "tessaly.txt",
                .auth_key = "auth_tessaly",
                .ip_key = "tessaly_default_serverip",
                .port_key = "tessaly_default_serverport",
                .servers_key = "tessaly_server_list"},
    .kinds = {},
    .accepted_heads = {ks::kHeadReal, ks::kHeadReply},
    .alive_frame = [] { return kw::stock::alive("API"); },
    .connect_frame = [](std::string_view userid) { return kw::stock::connecting(userid); },
    .replay = [](nb::handle self, nb::handle socket) { tessaly::replay(self, socket, kKindCodes); },
    .attach = tessaly::attach_receiver,
    .subscribe_list = "subscribes",
    .callbacks = callback_names(),
    .connected_prefix = kp::kMessageFailure,
    .error_prefix = kp::kMessageFailure,
    .error_order = kp::TellingOrder::kLogFirst,
    .plain_server_answers = true,
    .on_message = tessaly::on_message,
    .init = [](nb::handle self) { tessaly::init(self, *kTable); },
    .close = [](nb::handle self) { tessaly::close(self, *kTable); },
    .current_server = [](nb::handle self) { return tessaly::get_current_server(self, *kTable); },
    .server_list = [](nb::handle self) { return tessaly::get_server_list(self, *kTable); },
    .callback_doc = "引發註冊事件\n\nArgs:\n    callback: 引發function\n    *args: 參數\n",
    .current_server_unrefused =
        "But with `on_error` None, a client that was started (and is not entitled, or was closed "
        "since) answers with the (host, port) of the session of its last start.",
    .server_list_unrefused =
        "But with `on_error` None, a client that was started and is not entitled answers with the "
        "settings' list; the refusal comes once its close has begun.",
    .subscribe_list_holds =
        "the stock and index codes registered with `sub_stock`, `sub_otc`, `sub_index` or "
        "`sub_otc_index` and not unregistered since under every kind they were registered under, "
        "each once, in the order they joined the list",
}};

// The names of the reply queues and records, and of the push callbacks and records, by the
// reply and push targets of the stock batch.
const char* const kQueueNames[ks::kReplyCount] = {"base_data_queue", "otc_base_data_queue",
                                                  "tick_data_queue", "tick_data_open_close_queue",
                                                  "index_data_queue"};
// Runs parallel to kQueueNames by reply target. OTC base-data replies go to otc_base_data_queue as
// OTCBaseData; every other reply target has one queue and one record for listed and OTC data
// together.
const char* const kReplyRecords[ks::kReplyCount] = {"BaseData", "OTCBaseData", "TickData",
                                                    "TickDataOpenClose", "IndexData"};
// Indexed by push target, so the order differs from kCallbacks: each listed callback is followed
// by its OTC counterpart.
const char* const kPushCallbacks[ks::kPushCount] = {"on_base_data",
                                                    "on_otc_base_data",
                                                    "on_tick_data",
                                                    "on_otc_tick_data",
                                                    "on_index_data",
                                                    "on_otc_index_data",
                                                    "on_tick_data_open_close",
                                                    "on_otc_tick_data_open_close"};
// Runs parallel to kPushCallbacks. OTC tick, index and open/close pushes use the same record as
// their listed counterparts; only base data has a separate OTC record.
const char* const kPushRecords[ks::kPushCount] = {
    "BaseData",  "OTCBaseData", "TickData",          "TickData",
    "IndexData", "IndexData",   "TickDataOpenClose", "TickDataOpenClose"};

// Gathers the four name tables by target. The same object is passed to make_names and to the
// subscribe help, so both use the same names.
const TargetNames kTargets = {.queues = kQueueNames,
                              .reply_records = kReplyRecords,
                              .push_callbacks = kPushCallbacks,
                              .push_records = kPushRecords};

// Each row becomes one `<name>(item)` method that sends `transcode` and reads `queue`. The OTC
// tick and open/close queries share a queue with their listed counterparts, and both index queries
// share kIndex, so only base data uses a queue of its own. The transcodes are the codes listed in
// kKindCodes.
const QueryRow kQueries[] = {
    {.name = "query_base_data",
     .summary = "查詢普通個股基本資料",
     .item_doc = "股票代碼",
     .example = "2330",
     .transcode = 0x01,
     .queue = ks::kBaseData,
     .response = "BaseDataResponse"},
    {.name = "query_tick_data",
     .summary = "查詢最後普通股競價交易即時行情資訊",
     .item_doc = "股票代碼",
     .example = "2330",
     .transcode = 0x06,
     .queue = ks::kTick,
     .response = "TickDataResponse"},
    {.name = "query_tick_open_close",
     .summary = "查詢最後普通股競價交易開(收)盤價資料資訊",
     .item_doc = "股票代碼",
     .example = "2330",
     .transcode = 0x0C,
     .queue = ks::kOpenClose,
     .response = "TickDataOpenCloseResponse"},
    {.name = "query_otc_base_data",
     .summary = "查詢otc普通個股基本資料",
     .item_doc = "股票代碼",
     .example = "6488",
     .transcode = 0x16,
     .queue = ks::kOtcBaseData,
     .response = "OTCBaseDataResponse"},
    {.name = "query_otc_tick_data",
     .summary = "查詢otc最後普通股競價交易即時行情資訊",
     .item_doc = "股票代碼",
     .example = "6488",
     .transcode = 0x1B,
     .queue = ks::kTick,
     .response = "TickDataResponse"},
    {.name = "query_otc_tick_open_close",
     .summary = "查詢otc最後普通股競價交易開(收)盤價資料資訊",
     .item_doc = "股票代碼",
     .example = "6488",
     .transcode = 0x20,
     .queue = ks::kOpenClose,
     .response = "TickDataOpenCloseResponse"},
    {.name = "query_index_data",
     .summary = "查詢最後指數資料資訊",
     .item_doc = "指數代號",
     .example = "IX0001",
     .transcode = 0x0A,
     .queue = ks::kIndex,
     .response = "IndexDataResponse"},
    {.name = "query_otc_index_data",
     .summary = "查詢最後櫃買指數資料資訊",
     .item_doc = "指數代號",
     .example = "IX0043",
     .transcode = 0x21,
     .queue = ks::kIndex,
     .response = "IndexDataResponse"},
};

// (name, code) pairs listed in the help of the listed-index subscriptions. IX0103, IX0108 and
// IX0109 also appear in kOtcIndices.
const char* const kListedIndices[][2] = {
    {"臺股指數", "IX0001"},
    {"臺灣50指數", "TW50"},
    {"臺灣中型100指數", "TWMC"},
    {"臺灣資訊科技指數", "TWIT"},
    {"臺灣發達指數", "TWEI"},
    {"臺灣高股息指數", "TWDP"},
    {"臺灣就業99指數", "EMP99"},
    {"臺灣公司治理100指數", "CG100"},
    {"寶島股價指數", "FRMSA"},
    {"臺灣高薪100指數", "HC100"},
    {"電子類兩倍槓桿指數", "EDRL2"},
    {"電子類反向指數", "EDRIN"},
    {"臺指日報酬兩倍指數", "TTDRL2"},
    {"臺指反向一倍指數", "TTDRIN"},
    {"小型股300指數", "SC300"},
    {"金融類日報酬兩倍指數", "FDRL2"},
    {"金融類日報酬反向一倍指數", "FDRIN"},
    {"漲升股利150指數", "DVA150"},
    {"漲升股利100指數", "DVA100"},
    {"藍籌30指數", "BC30"},
    {"工業菁英30指數", "INE30"},
    {"電子菁英30指數", "ITE30"},
    {"低波動精選30指數", "LV30"},
    {"低貝塔100指數", "LB100"},
    {"藍籌30反向一倍指數", "BC30-1"},
    {"中小型精選50指數", "SMC50"},
    {"中小型A級動能50指數", "SAM50"},
    {"臺灣永續指數", "F4GTTE"},
    {"股利150報酬指數", "IR0091"},
    {"電子菁英30報酬指數", "IR0095"},
    {"存股雙十等權重報酬指數", "IR0112"},
    {"特選大蘋果報酬指數", "IR0113"},
    {"中小型300報酬指數", "IR0114"},
    {"特股高息20報酬指數", "IR0115"},
    {"臺灣500報酬指數", "IR0116"},
    {"特選外資豐擁50報酬指數", "IR0117"},
    {"臺灣生技指數", "IX0103"},
    {"特選高息低波指數", "IX0104"},
    {"工業菁英30反向一倍指數", "IX0106"},
    {"特選內需高收益指數", "IX0107"},
    {"臺灣中小型公司治理指數", "IX0108"},
    {"臺灣IPO指數", "IX0109"},
    {"價值投資指數", "IX0110"},
    {"中小型300指數", "IX0114"},
};

// (name, code) pairs listed in the help of the OTC-index subscriptions.
const char* const kOtcIndices[][2] = {
    {"櫃買指數", "IX0043"},
    {"富櫃五十指數", "GTSM50"},
    {"指標公債指數", "TWTBI"},
    {"線上遊戲業指數", "GAME"},
    {"高殖利率指數", "GTHD"},
    {"勞工就業88指數", "EMP88"},
    {"櫃買薪酬指數", "GTCI"},
    {"櫃買公司治理指數", "TPCGI"},
    {"富櫃200報酬指數", "IR0118"},
    {"臺灣生技指數", "IX0103"},
    {"臺灣中小型公司治理指數", "IX0108"},
    {"臺灣IPO指數", "IX0109"},
    {"富櫃200指數", "IX0118"},
};

// The log and result texts below are published spellings, odd blanks and spellings included:
// keep them as they stand.
const SubscribeRow kSubscribes[] = {
    {.name = "sub_stock",
     .doc = "註冊股票行情",
     .what = "a listed stock",
     .example = "2330",
     .reg = true,
     .kind = kListedStock,
     .tag = "sub_stock item",
     .line = "sub_stock -Exception ",
     .text = "註冊發生失敗 "},
    {.name = "unsub_stock",
     .doc = "反註冊",
     .what = "a listed stock",
     .example = "2330",
     .reg = false,
     .kind = kListedStock,
     .tag = "unsub_stock  item",  // two blanks: published spelling, keep
     .line = "unsub_stock -Exception ",
     .text = "反註冊發生失敗 "},
    {.name = "sub_otc",
     .doc = "註冊otc行情",
     .what = "an OTC stock",
     .example = "6488",
     .reg = true,
     .kind = kOtcStock,
     .tag = "sub_otc item",
     .line = "sub_otc -Exception ",
     .text = "註冊發生失敗 "},
    {.name = "unsub_otc",
     .doc = "反註冊",
     .what = "an OTC stock",
     .example = "6488",
     .reg = false,
     .kind = kOtcStock,
     .tag = "unsub_otc  item",  // two blanks: published spelling, keep
     .line = "unsub_otc -Exception ",
     .text = "反註冊發生失敗 "},
    {.name = "sub_index",
     .doc = "註冊指數資訊",
     .what = "a listed index",
     .example = "IX0001",
     .reg = true,
     .kind = kListedIndex,
     .tag = "subscribe item",
     .line = "subscribe -Exception ",
     .text = "註冊商品發生失敗 "},
    {.name = "unsub_index",
     .doc = "反註冊指數資訊",
     .what = "a listed index",
     .example = "IX0001",
     .reg = false,
     .kind = kListedIndex,
     .tag = "unsub_index item",
     .line = "unsub_index -Exception ",
     .text = "反註冊指數發生失敗 "},
    {.name = "sub_otc_index",
     .doc = "註冊櫃買指數資訊",
     .what = "an OTC index",
     .example = "IX0043",
     .reg = true,
     .kind = kOtcIndex,
     .tag = "subscribe item",
     .line = "subscribe -Exception ",
     .text = "註冊商品發生失敗 "},
    {.name = "unsub_otc_index",
     .doc = "反註冊櫃買指數資訊",
     .what = "an OTC index",
     .example = "IX0043",
     .reg = false,
     .kind = kOtcIndex,
     .tag = "unsub_otc_index item",
     .line = "unsub_otc_index -Exception ",
     .text = "反註冊櫃買發生失敗 "},
};

// The class namespace is filled before the class is made: session methods, then one method per
// query row and per subscription row, then event methods and the class doc. make_client_class runs
// last, on the complete namespace.
void make_tessaly(nb::module_ m) {
    nb::dict ns = kp::client_namespace(m, "Tessaly", kCallbacks, kDataCallbacksFrom);
    kp::MethodTable methods(ns, kModule, "Tessaly");
    std::vector<kp::ClientCallback> pushes;
    // One push entry per data callback, paired with its record, used in the constructor and class
    // texts.
    for (std::size_t i = kDataCallbacksFrom; i < std::size(kCallbacks); ++i)
        pushes.push_back(kp::push_callback(kCallbacks[i][0], kRecords[i - kDataCallbacksFrom]));
    const kp::ClientTexts texts =
        kp::client_texts({"Tessaly",
                          "Listed and over-the-counter stock and index quotes: "
                          "snapshot queries, and subscriptions whose data it "
                          "pushes.",
                          true, pushes, kp::ClassText::kOnConstructor});
    kp::add_session_methods(methods, *kTable, texts.init);
    // Each lambda keeps a reference to its row, which is an element of the static kQueries array
    // and so outlives the method.
    for (const QueryRow& row : kQueries)
        methods.def1(row.name, {"item", "str"}, row.response, query_doc(row).c_str(),
                     [&row](nb::handle self, nb::handle item) {
                         return tessaly::query(self, *kTable, row, item);
                     });
    for (const SubscribeRow& row : kSubscribes) {
        // Only the two index kinds list codes in their help; stock kinds get an empty span.
        // kKindCodes is indexed by the row's kind.
        const std::span<const char* const[2]> indices =
            row.kind == kListedIndex ? std::span(kListedIndices)
            : row.kind == kOtcIndex  ? std::span(kOtcIndices)
                                     : std::span<const char* const[2]>();
        const std::string doc = subscribe_help(row, kKindCodes[row.kind], kTargets, indices);
        methods.def1(row.name, {"item", "str"}, kp::kPairResult, doc.c_str(),
                     [&row](nb::handle self, nb::handle item) {
                         return tessaly::subscribe(self, *kTable, kKindCodes, row, item);
                     });
    }
    kp::add_event_methods(methods, ns, *kTable);
    // The class doc is set only when client_texts produced one.
    if (!texts.cls.empty()) ns["__doc__"] = texts.cls.c_str();
    kp::make_client_class(m, "Tessaly", ns);
}

// Every value is a str, not an int, for example Format.Data10 == "10".
void make_format(nb::module_ m) {
    nb::dict attrs;
    const char* const codes[][2] = {
        {"Data01", "1"},      {"Data03", "3"},      {"Data06", "6"},      {"Data10", "10"},
        {"Data12", "12"},     {"OTC_Data01", "22"}, {"OTC_Data03", "24"}, {"OTC_Data06", "27"},
        {"OTC_Data11", "32"}, {"OTC_Data12", "33"}};
    for (const auto& [name, code] : codes) attrs[name] = nb::str(code);
    kp::make_namespace_class(m, "Format", attrs,
                             "The stock quote feed codes, read on the class: the data code of "
                             "each kind of stock and index data received. Never made.");
}

}  // namespace

// The shared module setup runs first. The re-exports then bring in the sdata record and response
// classes, whose names the query rows and push tables use, before the names and the Tessaly and
// Format classes are built.
NB_MODULE(tessaly, m) {
    korvex::py::init_module();
    m.doc() = "現貨行情\n   註冊接收即時和查詢\n";
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.quote.sdata");
    tessaly::make_names(m, kTargets);
    make_tessaly(m);
    make_format(m);
    // `from korvex.quote.tessaly import *` gives only these two classes, not the re-exported
    // names.
    m.attr("__all__") = nb::make_tuple("Tessaly", "Format");
}
