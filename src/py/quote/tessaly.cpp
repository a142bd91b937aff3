// korvex.quote.tessaly: the stock quote client `Tessaly` and its feed-code table `Format`.
// Tessaly is the shared quote-client base (py/support/quote/quote_client.h) plus this module's
// table, its snapshot queries and subscriptions, the replay of its registrations after each connect
// and the dispatch of received frames: replies go to one queue per record kind, pushes reach the
// application's callbacks package by package, and one bad package never costs the others.
// An item may be held under several subscription kinds at once; an unsubscribe drops only its
// own kind, and the replay registers exactly the kinds held.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <array>
#include <string>
#include <vector>

#include "core/quote/stock_batch.h"
#include "core/sync/locks.h"
#include "core/wire/builders.h"
#include "py/support/client/client_state.h"
#include "py/support/client/query_help.h"
#include "py/support/client/request_view.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/fast/module_class.h"
#include "py/support/fast/stock_columns.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/big5.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/quote/quote_requests.h"
#include "py/support/records/record.h"
#include "py/support/session/frame_receiver.h"

namespace nb = nanobind;
namespace ks = korvex::quote::stock;
namespace kw = korvex::wire;
namespace kp = korvex::py;

namespace {

const char* kModule = "korvex.quote.tessaly";
// Hidden field: item -> bit set of the subscription kinds it is held under.
const char* kKinds = "_subscribe_kinds";

constexpr char kRegItem = static_cast<char>(0xA4);
constexpr char kUnregItem = static_cast<char>(0xA5);
constexpr char kHeadQuery = static_cast<char>(0xA6);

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
constexpr int kDataCallbacksFrom = 3;  // the data callbacks also exist on the class, as None

void replay(nb::handle self, nb::handle socket);
void on_message(nb::handle self, nb::handle message);
void attach_receiver(nb::handle self, nb::handle session);
void init(nb::handle self);
void close(nb::handle self);
nb::object get_current_server(nb::handle self);
nb::object get_server_list(nb::handle self);

// The callbacks after on_error, which the constructor sets to None.
std::vector<const char*> callback_names() {
    std::vector<const char*> names;
    for (std::size_t i = 1; i < std::size(kCallbacks); ++i) names.push_back(kCallbacks[i][0]);
    return names;
}

const kp::QuoteClientTable kTable = {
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
    .replay = replay,
    .attach = attach_receiver,
    .subscribe_list = "subscribes",
    .callbacks = callback_names(),
    .connected_prefix = kp::kMessageFailure,
    .error_prefix = kp::kMessageFailure,
    .error_order = kp::TellingOrder::kLogFirst,
    .plain_server_answers = true,
    .on_message = on_message,
    .init = init,
    .close = close,
    .current_server = get_current_server,
    .server_list = get_server_list,
    .current_server_doc =
        "目前連結主機IP 和 PORT\n\n##### Returns\n\n| Name | Type | Description |\n"
        "| --- | --- | --- |\n| host | str | 主機IP |\n| port | str | 主機Port |\n",
    .server_list_doc =
        "透過可連結主機\n\n##### Returns dict[Server]\n\n| Name | Type | Description |\n"
        "| --- | --- | --- |\n| key | str | servername |\n"
        "| value | Server | Server ip:str / port:int |\n",
    .set_server_doc =
        "透過主機名稱連結主機\n\n##### Parameters\n\n| Name | Type | Description |\n"
        "| --- | --- | --- |\n| servername | str | 主機名稱 |\n",
    .close_doc = "關閉物件 \n        ",
    .callback_doc = "引發註冊事件\n\nArgs:\n    callback: 引發function\n    *args: 參數\n",
};

// ---- Names made once per process and never released ----------------------------------------

// How the records of one class name are made natively: read when the module loads (its namespace
// then holds the record module's own classes).
struct RecordMaker {
    const kp::ConstructorShortcut* constructor = nullptr;
    const kp::StockColumns* columns = nullptr;
};

struct Names {
    PyObject* module_dict = nullptr;
    std::array<PyObject*, ks::kReplyCount> queue{}, reply_record{};
    std::array<PyObject*, ks::kPushCount> callback{}, push_record{};
    std::array<RecordMaker, ks::kReplyCount> reply_maker{};
    std::array<RecordMaker, ks::kPushCount> push_maker{};
    PyObject* big5 = nullptr;
};
Names names;

const char* const kQueueNames[ks::kReplyCount] = {"base_data_queue", "otc_base_data_queue",
                                                  "tick_data_queue", "tick_data_open_close_queue",
                                                  "index_data_queue"};
const char* const kReplyRecords[ks::kReplyCount] = {"BaseData", "OTCBaseData", "TickData",
                                                    "TickDataOpenClose", "IndexData"};
const char* const kPushCallbacks[ks::kPushCount] = {"on_base_data",
                                                    "on_otc_base_data",
                                                    "on_tick_data",
                                                    "on_otc_tick_data",
                                                    "on_index_data",
                                                    "on_otc_index_data",
                                                    "on_tick_data_open_close",
                                                    "on_otc_tick_data_open_close"};
const char* const kPushRecords[ks::kPushCount] = {
    "BaseData",  "OTCBaseData", "TickData",          "TickData",
    "IndexData", "IndexData",   "TickDataOpenClose", "TickDataOpenClose"};

RecordMaker maker_of(PyObject* record) {
    nb::handle cls = kp::module_class(names.module_dict, record);
    return {kp::constructor_shortcut(cls), kp::stock_columns(cls)};
}

void make_names(nb::module_ m) {
    names.module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    for (int i = 0; i < ks::kReplyCount; ++i) {
        names.queue[i] = kp::intern_forever(kQueueNames[i]);
        names.reply_record[i] = kp::intern_forever(kReplyRecords[i]);
        names.reply_maker[i] = maker_of(names.reply_record[i]);
    }
    for (int i = 0; i < ks::kPushCount; ++i) {
        names.callback[i] = kp::intern_forever(kPushCallbacks[i]);
        names.push_record[i] = kp::intern_forever(kPushRecords[i]);
        names.push_maker[i] = maker_of(names.push_record[i]);
    }
}

[[noreturn]] void raise_value_error(const char* text) {
    PyErr_SetString(PyExc_ValueError, text);
    throw nb::python_error();
}

// ---- Inbound dispatch -----------------------------------------------------------------------

// The body as the interpreter's strict Big5 codec decodes it.
nb::object decode(const ks::StockFrame& f) {
    nb::object text = kp::decode_big5(f.body);
    if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())) != f.chars)
        raise_value_error("body characters do not follow the Big5 layout");
    return text;
}

// What cls(data) gives for one package, where `data` is the list of its columns' texts cut out of
// the decoded body: made natively by `maker` when cls is the class it was made for.
nb::object build(nb::handle cls, const RecordMaker& maker, nb::handle text,
                 std::span<const ks::Column> columns) {
    constexpr std::size_t kMostColumns = 32;  // more than any layout has
    const bool native = maker.columns && columns.size() <= kMostColumns;
    return kp::construct(
        native ? maker.constructor : nullptr, cls,
        [&](nb::handle record) {
            std::array<std::size_t, 2 * kMostColumns> bounds;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                bounds[2 * i] = columns[i].begin;
                bounds[2 * i + 1] = columns[i].end;
            }
            if (maker.columns->fill(maker.columns->context, record.ptr(), text.ptr(), bounds.data(),
                                    columns.size()) != 0)
                throw nb::python_error();
        },
        [&] {
            nb::object data = nb::steal(PyList_New(static_cast<Py_ssize_t>(columns.size())));
            if (!data.is_valid()) throw nb::python_error();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                PyObject* s =
                    PyUnicode_Substring(text.ptr(), static_cast<Py_ssize_t>(columns[i].begin),
                                        static_cast<Py_ssize_t>(columns[i].end));
                if (!s) throw nb::python_error();
                PyList_SET_ITEM(data.ptr(), static_cast<Py_ssize_t>(i), s);
            }
            return cls(data);
        });
}

// A reply package queues its record; a push package goes to its callback when one is set.
// A package that fails is reported and the rest of the frame is still delivered; a failing
// report leaves the dispatch.
void dispatch_package(nb::handle self, kp::ClientAttrs& reads, const ks::StockBatch& batch,
                      bool reply, const ks::Package& p, nb::handle text) {
    if (p.target < 0) return;
    nb::object callback;
    if (!reply) {
        callback = reads.callback(names.callback[p.target]);
        if (callback.is_none()) return;
    }
    nb::object record;
    try {
        PyObject* name = reply ? names.reply_record[p.target] : names.push_record[p.target];
        const RecordMaker& maker = reply ? names.reply_maker[p.target] : names.push_maker[p.target];
        record = build(kp::module_class(names.module_dict, name), maker, text, batch.columns(p));
        if (reply) {
            kp::get_attr(self, names.queue[p.target]).attr("put")(record);
            return;
        }
    } catch (nb::python_error& e) {
        return kp::message_failed(self, e);
    }
    kp::route_callback(kp::package_route(self), callback, record);
}

// Hands the read frames over in arrival order; nothing once the client has been closed.
void dispatch(nb::handle self, const ks::StockBatch& batch) {
    using Type = ks::StockFrame::Type;
    kp::ClientAttrs reads(self);
    for (const ks::StockFrame& f : batch.frames()) {
        if (!reads.enabled()) return;
        if (f.type == Type::kShort) {
            kp::message_failed(self, "unpack requires a buffer of 50 bytes");
            continue;
        }
        const std::optional<nb::object> text = kp::made_or_failed(self, [&] { return decode(f); });
        if (!text) continue;
        if (f.type == Type::kOther) continue;
        bool first = true;  // the frame's check above still holds for its first package
        for (const ks::Package& p : batch.packages(f)) {
            if (!first && !reads.enabled()) return;
            first = false;
            dispatch_package(self, reads, batch, f.type == Type::kReply, p, *text);
        }
    }
}

// _linkwell_on_message(message): one frame, as the session would hand it over; a message that
// is not bytes is reported like a bad frame.
void on_message(nb::handle self, nb::handle message) {
    std::string bytes;
    try {
        bytes = kp::bytes_of(message, "message");
    } catch (nb::python_error& e) {
        return kp::message_failed(self, e);  // not a frame: reported like a bad one
    }
    const std::string_view frame = bytes;
    kp::DeliveryBatch<ks::StockBatch> delivery;
    delivery.get().read({&frame, 1});
    dispatch(self, delivery.get());
}

void attach_receiver(nb::handle self, nb::handle session) {
    kp::attach_frame_sink(self, session, &kp::deliver_frames<ks::StockBatch, dispatch>);
}

// ---- Requests -------------------------------------------------------------------------------

// An item for a request frame; one with a field separator or another control character
// cannot be sent. A value that is not text fails like the frame builder does.
std::string request_item(nb::handle value) {
    return kp::request_text(value, "product_id", "item");
}

std::string request_frame(nb::handle self, char head, char transcode, const std::string& item) {
    return kp::value_or_raise(
        kw::stock::data(kp::userid(self), head, std::string_view(&transcode, 1), item, "item"));
}

struct QueryRow {
    const char* name;
    const char* summary;
    const char* item_doc;
    const char* example;  // an item of its kind, for its help
    char transcode;
    ks::Reply queue;
    const char* response;
};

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

// Queries of one queue run one at a time (the listed and OTC twins share a queue).
korvex::sync::TimedMutex query_locks[ks::kReplyCount];

// Between the item and the record in a query's answer line; the two blanks are a published
// spelling: keep.
constexpr const char* kAnswerWord = "  response";

nb::object query(nb::handle self, const QueryRow& row, nb::handle item) {
    const std::string tag = row.name;
    return kp::run_query(
        self, kTable,
        {.response = row.response,
         .tag = tag,
         .begin = [&] { return tag + " item" + kp::text_utf8(item) + " begin"; },
         .request =
             [&](std::string& frame) {
                 frame = request_frame(self, kHeadQuery, row.transcode, request_item(item));
                 return kp::Refusal();
             },
         .lock = &query_locks[row.queue],
         .queue = names.queue[row.queue],
         .answer_line =
             [&](nb::handle record) {
                 return tag + " item" + kp::text_utf8(item) + kAnswerWord + kp::text_utf8(record);
             }});
}

// ---- Subscriptions --------------------------------------------------------------------------

struct Kind {
    std::array<char, 3> codes;
    int count;
};

// The subscription kinds; a kind's number is its bit in an item's held kinds.
enum SubKind { kListedStock, kOtcStock, kListedIndex, kOtcIndex };

// Request codes of each kind, indexed by SubKind.
const Kind kKindCodes[] = {
    {{0x01, 0x06, 0x0C}, 3},
    {{0x16, 0x1B, 0x20}, 3},
    {{0x0A}, 1},
    {{0x21}, 1},
};

struct SubscribeRow {
    const char* name;
    const char* doc;
    bool reg;
    SubKind kind;
    const char* tag;   // begin and end log lines
    const char* line;  // exception report
    const char* text;  // failure result
};

std::string stock_doc(const char* title) {
    return std::string(title) +
           "\n\n##### Parameters\n\n| Name | Type | Description |\n| --- | --- | --- |\n"
           "| item | str | 股票代碼 |\n\n##### Returns\n\n| Type | Description |\n| --- | --- |\n"
           "| bool | 是否成功 |\n| str | 錯誤訊息 |\n";
}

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

template <std::size_t N>
std::string index_doc(const char* title, const char* const (&rows)[N][2]) {
    std::string doc = std::string(title) +
                      "\n\n##### Parameters\n\n| Name | Type | Description |\n| --- | --- | --- |\n"
                      "| item | str | 指數代碼 |\n\n| 指數名稱 | 指數代碼 |\n| --- | --- |\n";
    for (const auto& r : rows) doc += std::string("| ") + r[0] + " | " + r[1] + " |\n";
    return doc +
           "\n##### Returns\n\n| Type | Description |\n| --- | --- |\n"
           "| bool | 是否成功 |\n| str | 錯誤訊息 |\n";
}

// The log and result texts below are published spellings, odd blanks and spellings included:
// keep them as they stand.
const SubscribeRow kSubscribes[] = {
    {.name = "sub_stock",
     .doc = "註冊股票行情",
     .reg = true,
     .kind = kListedStock,
     .tag = "sub_stock item",
     .line = "sub_stock -Exception ",
     .text = "註冊發生失敗 "},
    {.name = "unsub_stock",
     .doc = "反註冊",
     .reg = false,
     .kind = kListedStock,
     .tag = "unsub_stock  item",  // two blanks: published spelling, keep
     .line = "unsub_stock -Exception ",
     .text = "反註冊發生失敗 "},
    {.name = "sub_otc",
     .doc = "註冊otc行情",
     .reg = true,
     .kind = kOtcStock,
     .tag = "sub_otc item",
     .line = "sub_otc -Exception ",
     .text = "註冊發生失敗 "},
    {.name = "unsub_otc",
     .doc = "反註冊",
     .reg = false,
     .kind = kOtcStock,
     .tag = "unsub_otc  item",  // two blanks: published spelling, keep
     .line = "unsub_otc -Exception ",
     .text = "反註冊發生失敗 "},
    {.name = "sub_index",
     .doc = "註冊指數資訊",
     .reg = true,
     .kind = kListedIndex,
     .tag = "subscribe item",
     .line = "subscribe -Exception ",
     .text = "註冊商品發生失敗 "},
    {.name = "unsub_index",
     .doc = "反註冊指數資訊",
     .reg = false,
     .kind = kListedIndex,
     .tag = "unsub_index item",
     .line = "unsub_index -Exception ",
     .text = "反註冊指數發生失敗 "},
    {.name = "sub_otc_index",
     .doc = "註冊櫃買指數資訊",
     .reg = true,
     .kind = kOtcIndex,
     .tag = "subscribe item",
     .line = "subscribe -Exception ",
     .text = "註冊商品發生失敗 "},
    {.name = "unsub_otc_index",
     .doc = "反註冊櫃買指數資訊",
     .reg = false,
     .kind = kOtcIndex,
     .tag = "unsub_otc_index item",
     .line = "unsub_otc_index -Exception ",
     .text = "反註冊櫃買發生失敗 "},
};

// The kinds an item of the list is held under (none for an item not in the list).
long kinds_of(nb::handle kinds, nb::handle item) {
    PyObject* v = PyDict_GetItemWithError(kinds.ptr(), item.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw nb::python_error();
        return 0;
    }
    return PyLong_AsLong(v);
}

// Records `kind` as held (or no longer held) for `item`: the item joins the list with its
// first kind and leaves it with its last.
void bookkeep(nb::handle self, nb::handle item, int kind, bool reg) {
    nb::object list = nb::getattr(self, "subscribes");
    nb::object kinds = nb::getattr(self, kKinds);
    const int present = PySequence_Contains(list.ptr(), item.ptr());
    if (present < 0) throw nb::python_error();
    long held = present ? kinds_of(kinds, item) : 0;
    held = reg ? held | (1L << kind) : held & ~(1L << kind);
    if (held) {
        if (!present) list.attr("append")(item);
        kinds[item] = nb::int_(held);
        return;
    }
    if (present) list.attr("remove")(item);
    if (PyDict_DelItem(kinds.ptr(), item.ptr()) != 0) kp::clear_ordinary_error();
}

nb::object subscribe(nb::handle self, const SubscribeRow& row, nb::handle item) {
    kp::require_exact(item, &PyUnicode_Type, "item", "str");
    auto frames = [&] {
        const std::string id = request_item(item);
        const Kind& kind = kKindCodes[row.kind];
        std::vector<std::string> out;
        for (int i = 0; i < kind.count; ++i)
            out.push_back(request_frame(self, row.reg ? kRegItem : kUnregItem, kind.codes[i], id));
        return out;
    };
    return kp::run_subscription(self, kTable,
                                {.label = [&] { return row.tag + kp::text_utf8(item); },
                                 .begin_word = " begin",
                                 .end_word = " finished",
                                 .frames = frames,
                                 .keep = [&] { bookkeep(self, item, row.kind, row.reg); },
                                 .unregisters = !row.reg,
                                 .failure_line = row.line,
                                 .failure_answer = row.text,
                                 .strict_text = false});
}

// Registers every listed item again under exactly the kinds it is held under, in list order.
// The list is walked over a copy, so the application may change it meanwhile.
void replay(nb::handle self, nb::handle socket) {
    nb::object items = nb::steal(PySequence_List(nb::getattr(self, "subscribes").ptr()));
    if (!items.is_valid()) throw nb::python_error();
    nb::object kinds = nb::getattr(self, kKinds);
    for (nb::handle item : items) {
        const long held = kinds_of(kinds, item);
        if (!held) continue;
        const std::string id = request_item(item);
        for (int k = 0; k < static_cast<int>(std::size(kKindCodes)); ++k) {
            if (!(held & (1L << k))) continue;
            for (int i = 0; i < kKindCodes[k].count; ++i)
                kp::send_on(socket, request_frame(self, kRegItem, kKindCodes[k].codes[i], id));
        }
    }
}

// ---- Server choice --------------------------------------------------------------------------

// A client that is not enabled refuses while it has somewhere to report; without on_error it
// answers from the session it was started with, and refuses when it never was.
bool refuses(nb::handle self) {
    if (kp::enabled(self)) return false;
    return !kp::state(self, &kp::ClientNames::on_error).is_none() || kp::session_of(self).is_none();
}

nb::object get_current_server(nb::handle self) {
    if (refuses(self)) return kp::not_enabled(self, kTable);
    nb::object session = kp::session_of(self);
    return nb::make_tuple(nb::getattr(session, "host"), nb::getattr(session, "port"));
}

nb::object get_server_list(nb::handle self) {
    if (refuses(self) || kp::closing(self)) return kp::not_enabled(self, kTable);
    return nb::getattr(kp::settings_of(self), kTable.session.servers_key);
}

// ---- The class ------------------------------------------------------------------------------

std::string query_doc(const QueryRow& row) {
    const std::string response = row.response;
    const std::string record = response.substr(0, response.rfind("Response"));
    const bool index = response == "IndexDataResponse";
    return kp::query_help(
        {.title = row.summary,
         .about = "Asks the stock quote server for this data of one item and waits for the "
                  "answer, at most `timeoutinterval` seconds.",
         .params = {{"item", "str",
                     std::string(row.item_doc) + (index ? ": the index's code (codes: help of "
                                                          "sub_index and sub_otc_index)"
                                                        : ": the stock's code")}},
         .returns = response,
         .result = "ok True: `data` is the " + record + "; one whose `" +
                   (index ? "index_id" : "stock_id") +
                   "` is empty means the broker has no data for the item. " +
                   kp::kQuoteQueryFailures,
         .example = std::string("r = k.tessaly.") + row.name + "(\"" + row.example +
                    "\")\nif r.ok:\n    print(r.data)"});
}

void init(nb::handle self) {
    kp::init_client(self, kTable);
    // init_client makes the state every quote client shares; these are Tessaly's own.
    nb::object queue_type = nb::module_::import_("queue").attr("Queue");
    for (const char* q : kQueueNames) nb::setattr(self, q, queue_type());
    nb::setattr(self, kKinds, nb::dict());
}

void close(nb::handle self) {
    kp::close(self, kTable);
    nb::setattr(self, kKinds, nb::dict());
}

void make_tessaly(nb::module_ m) {
    nb::dict ns = kp::client_namespace(m, "Tessaly", kCallbacks, kDataCallbacksFrom);
    kp::MethodTable methods(ns, kModule, "Tessaly");
    kp::add_session_methods(methods, kTable);
    for (const QueryRow& row : kQueries)
        methods.def1(row.name, {"item", "str"}, row.response, query_doc(row).c_str(),
                     [&row](nb::handle self, nb::handle item) { return query(self, row, item); });
    for (const SubscribeRow& row : kSubscribes) {
        std::string doc = row.kind == kListedIndex ? index_doc(row.doc, kListedIndices)
                          : row.kind == kOtcIndex  ? index_doc(row.doc, kOtcIndices)
                                                   : stock_doc(row.doc);
        methods.def1(
            row.name, {"item", "str"}, kp::kPairResult, doc.c_str(),
            [&row](nb::handle self, nb::handle item) { return subscribe(self, row, item); });
    }
    kp::add_event_methods(methods, ns, kTable);
    kp::make_client_class(m, "Tessaly", ns);
}

void make_format(nb::module_ m) {
    nb::dict attrs;
    const char* const codes[][2] = {
        {"Data01", "1"},      {"Data03", "3"},      {"Data06", "6"},      {"Data10", "10"},
        {"Data12", "12"},     {"OTC_Data01", "22"}, {"OTC_Data03", "24"}, {"OTC_Data06", "27"},
        {"OTC_Data11", "32"}, {"OTC_Data12", "33"}};
    for (const auto& [name, code] : codes) attrs[name] = nb::str(code);
    attrs["__doc__"] = nb::none();
    kp::make_namespace_class(m, "Format", attrs);
}

}  // namespace

NB_MODULE(tessaly, m) {
    korvex::py::translate_native_exceptions();
    m.doc() = "現貨行情\n   註冊接收即時和查詢\n";
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.quote.sdata");
    make_names(m);
    make_tessaly(m);
    make_format(m);
    m.attr("__all__") = nb::make_tuple("Tessaly", "Format");
}
