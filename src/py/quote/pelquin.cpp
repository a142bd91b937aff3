// korvex.quote.pelquin: the domestic futures quote client `Pelquin` and its code table `Format`.
// Pelquin is the shared quote-client base (py/support/quote/quote_client.h) plus this module's
// table, its replay of registrations after each connect and the dispatch of received frames:
// replies complete into one queue per data kind, pushes reach the application's callbacks package
// by package, and one bad package never costs the others.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

#include "core/quote/batch.h"
#include "core/quote/kinds.h"
#include "core/quote/message.h"
#include "core/sync/locks.h"
#include "core/text/product.h"
#include "core/wire/builders.h"
#include "core/wire/frame.h"
#include "core/wire/too_long.h"
#include "py/support/client/client_class.h"
#include "py/support/client/client_state.h"
#include "py/support/client/query_help.h"
#include "py/support/client/settings_names.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/quote/quote_requests.h"
#include "py/support/records/quote_records.h"
#include "py/support/records/record.h"
#include "py/support/session/frame_receiver.h"

namespace nb = nanobind;
namespace kq = korvex::quote;
namespace kw = korvex::wire;
namespace kp = korvex::py;

namespace {

const char* kModule = "korvex.quote.pelquin";

void replay(nb::handle self, nb::handle socket);
void on_message(nb::handle self, nb::handle message);
void attach_receiver(nb::handle self, nb::handle session);

const kp::QuoteClientTable kTable = {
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
    .replay = replay,
    .attach = attach_receiver,
    .on_message = on_message,
};

// Names made once per process and never released (they outlive the interpreter's teardown).
struct Names {
    PyObject* module_dict = nullptr;  // this module's namespace: record classes
    PyObject* common = nullptr;       // korvex.core.common, for its `function` text
    std::vector<PyObject*> temp, queue, subscribes, callback, record;
    // The record classes' shortcuts, read when the module loads (its namespace then holds the
    // record module's own classes).
    std::vector<const kp::ConstructorShortcut*> constructors;
};
Names names;

void make_names(nb::module_ m) {
    names.module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    names.common = nb::module_::import_("korvex.core.common").release().ptr();
    for (const kq::KindSpec& k : kq::kKinds) {
        const std::string key = k.key;
        names.temp.push_back(kp::intern_forever("i" + key + "_temp"));
        names.queue.push_back(kp::intern_forever("i" + key + "_queue"));
        names.subscribes.push_back(kp::intern_forever("i" + key + "_subscribes"));
        names.callback.push_back(kp::intern_forever(k.callback));
        names.record.push_back(kp::intern_forever(k.record));
        names.constructors.push_back(
            kp::constructor_shortcut(kp::module_class(names.module_dict, names.record.back())));
    }
}

// The item's record, as its class, named now, makes it from the list of received fields;
// nothing once a record that could not be built has been reported.
std::optional<nb::object> build(nb::handle self, const kq::BatchReader& batch,
                                const kq::Item& item) {
    return kp::made_or_failed(self, [&] {
        return kp::new_quote_record(kp::module_class(names.module_dict, names.record[item.kind]),
                                    names.constructors[item.kind], kq::kKinds[item.kind], item,
                                    batch.values(item));
    });
}

// One reply piece: a data piece fills its kind's slot; an end piece queues the slot.
void dispatch_reply(nb::handle self, const kq::BatchReader& batch, const kq::Item& item) {
    if (item.kind < 0) {
        if (!item.read.ok()) kp::message_failed(self, item.read.failure().text);
        return;
    }
    if (!item.end) {
        if (auto record = build(self, batch, item))
            kp::set_attr(self, names.temp[item.kind], *record);
        return;
    }
    nb::object record = kp::get_attr(self, names.temp[item.kind]);
    kp::get_attr(self, names.queue[item.kind]).attr("put")(record);
    kp::set_attr(self, names.temp[item.kind], nb::none());
}

// One push package: its record goes to the kind's callback, when the application set one.
void dispatch_package(nb::handle self, kp::ClientAttrs& reads, const kq::BatchReader& batch,
                      const kq::Item& item) {
    if (item.kind < 0) {  // an empty package, or one of no kind
        if (!item.read.ok()) kp::message_failed(self, item.read.failure().text);
        return;
    }
    if (item.end) return;
    nb::object callback = reads.callback(names.callback[item.kind]);
    if (callback.is_none()) return;
    if (auto record = build(self, batch, item))
        kp::route_callback(kp::package_route(self), callback, *record);
}

// Hands the read frames over in arrival order. Every package is independent: one that fails
// is reported and the rest are still delivered. Nothing is handed over once the client closed.
void dispatch(nb::handle self, const kq::BatchReader& batch) {
    using Frame = kq::FrameItems;
    kp::ClientAttrs reads(self);
    kp::dispatch_frames<Frame>(self, reads, batch.frames(), &Frame::item_count,
                               [&](const Frame& frame, std::size_t i) {
                                   const kq::Item& item = batch.items()[frame.first_item + i];
                                   if (frame.type == Frame::Type::kReply)
                                       dispatch_reply(self, batch, item);
                                   else
                                       dispatch_package(self, reads, batch, item);
                                   return true;
                               });
}

void on_message(nb::handle self, nb::handle message) {
    kp::read_message<kq::BatchReader, dispatch>(self, message);
}

void attach_receiver(nb::handle self, nb::handle session) {
    kp::attach_frame_sink(self, session, &kp::deliver_frames<kq::BatchReader, dispatch>);
}

enum Kind { k020, k021, k022, k023, k060, k080, k082 };

// A request frame of `kind` for `id`: the X form for an X product of a kind that has one. A
// body too long for the frame is blamed on the field `blamed`.
std::string request_frame(const std::string& userid, char head, const kq::KindSpec& kind,
                          bool x_form, const std::string& pk, const std::string& id,
                          std::string_view blamed = "productid") {
    if (x_form) {
        nb::object function = nb::getattr(names.common, "function");
        return kp::value_or_raise(
            kw::quote::joined(userid, head, {kp::utf8(function), kind.x_code, pk, id}, blamed));
    }
    return kp::value_or_raise(kw::quote::data(userid, head, kind.request_code, pk, id, blamed));
}

// Registers every stored subscription again on `socket`, lists in the fixed kind order, entries
// in list order. Each list is walked over a copy.
void replay(nb::handle self, nb::handle socket) {
    const std::string userid = kp::userid(self);
    for (std::size_t k = 0; k < kq::kKinds.size(); ++k) {
        const kq::KindSpec& kind = kq::kKinds[k];
        nb::object entries =
            nb::steal(PySequence_List(kp::get_attr(self, names.subscribes[k]).ptr()));
        if (!entries.is_valid()) throw nb::python_error();
        for (nb::handle entry : entries) {
            const std::string id(kp::utf8(entry, "productid"));
            const std::string pk(1, korvex::text::product_kind(id));
            const bool x_form = kind.x_code && kq::is_x_product(id);
            kp::send_on(socket, request_frame(userid, kq::kRegItem, kind, x_form, pk, id));
        }
    }
}

// ---- Snapshot queries and subscriptions ---------------------------------------------------

// Ids with a field separator or another control character cannot be sent.
std::string request_id(nb::handle value, const char* what) {
    return kp::request_text(value, what, what);
}

struct QueryRow {
    const char* name;
    const char* doc;
    const char* what;  // what it asks, for its help
    Kind kind;
    const char* tag;
    const char* answer_word;
    bool empty_is_ok;  // an empty answer is a success without data
};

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

// Queries of one kind share its reply queue, so they run one at a time.
korvex::sync::TimedMutex query_locks[kq::kKindCount];

// The result class of a query: "DTickDataTradeResponse".
std::string response_of(const QueryRow& row) {
    return std::string(kq::kKinds[row.kind].record) + "Response";
}

nb::object query(nb::handle self, const QueryRow& row, nb::handle productid) {
    const kq::KindSpec& kind = kq::kKinds[row.kind];
    std::string id;
    return kp::run_query(
        self, kTable,
        {.response = response_of(row),
         .tag = row.tag,
         .begin = [&] { return row.tag + (" productid" + kp::text_utf8(productid)) + " begin"; },
         .request =
             [&](std::string& frame) {
                 id = request_id(productid, "productid");
                 const std::string pk(1, korvex::text::product_kind(id));
                 const bool x_form = kind.x_code && kq::is_x_product(id);
                 frame = request_frame(kp::userid(self), kq::kHeadQuery, kind, x_form, pk, id);
                 return kp::Refusal();
             },
         .lock = &query_locks[row.kind],
         .queue = names.queue[row.kind],
         .answer_line =
             [&](nb::handle item) {
                 return row.tag + (" productid" + id) + row.answer_word + kp::text_utf8(item);
             },
         .none_is_missing = !row.empty_is_ok});
}

struct SubscribeRow {
    const char* name;
    const char* doc;
    const char* what;         // the real-time data it starts or stops, for its help
    const char* listed;       // the method that returns its list, for its help
    bool reg;                 // register (else unregister)
    bool index_pair;          // (kind, index) parameters; the kind is sent as given
    bool x_test;              // X products use the X codes of the group's kinds
    int capacity;             // kind whose list is checked against the capacity, or -1
    std::vector<Kind> kinds;  // kinds of the group, in frame and list order
    const char* tag;
    const char* end_word;
    const char* failure_line;
    const char* failure_text;
};

// The log and result texts below are published spellings, odd blanks and spellings included:
// keep them as they stand.
const SubscribeRow kSubscribes[] = {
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
};

nb::object subscribe(nb::handle self, const SubscribeRow& row, nb::handle kind_arg,
                     nb::handle productid) {
    auto refusal = [&]() -> kp::Refusal {
        if (row.capacity < 0) return {};
        nb::object held = kp::get_attr(self, names.subscribes[row.capacity]);
        return kp::capacity_refusal(self, kTable, held, kp::setting_name::pelquin_capacity);
    };
    auto frames = [&] {
        const std::string id = request_id(productid, row.index_pair ? "index" : "productid");
        const std::string pk = row.index_pair ? std::string(kp::utf8(kind_arg, "kind"))
                                              : std::string(1, korvex::text::product_kind(id));
        const bool x_form = row.x_test && kq::is_x_product(id);
        const std::string userid = kp::userid(self);
        const char head = row.reg ? kq::kRegItem : kq::kUnregItem;
        const kw::NamedField fields[] = {{"kind", pk}, {"index", id}};
        const std::string_view blamed = row.index_pair ? kw::longest_field(fields) : "productid";
        std::vector<std::string> out;
        for (Kind k : row.kinds) {
            const kq::KindSpec& kind = kq::kKinds[k];
            if (x_form && !kind.x_code) continue;
            out.push_back(request_frame(userid, head, kind, x_form, pk, id, blamed));
        }
        return out;
    };
    auto keep = [&] {
        for (Kind k : row.kinds) {
            nb::object list = kp::get_attr(self, names.subscribes[k]);
            const int present = PySequence_Contains(list.ptr(), productid.ptr());
            if (present < 0) throw nb::python_error();
            if (row.reg && !present) list.attr("append")(productid);
            if (!row.reg && present) list.attr("remove")(productid);
        }
    };
    return kp::run_subscription(self, kTable,
                                {.label =
                                     [&] {
                                         return row.index_pair
                                                    ? row.tag + kp::text_utf8(kind_arg) + " index" +
                                                          kp::text_utf8(productid)
                                                    : row.tag + kp::text_utf8(productid);
                                     },
                                 .begin_word = " begin",
                                 .end_word = row.end_word,
                                 .refusal = refusal,
                                 .frames = frames,
                                 .keep = keep,
                                 .unregisters = !row.reg,
                                 .failure_line = row.failure_line,
                                 .failure_answer = row.failure_text});
}

std::string query_help(const QueryRow& row) {
    const kq::KindSpec& kind = kq::kKinds[row.kind];
    const std::string record = kind.record;
    std::string id = "商品代碼: the product id, e.g. \"TXFA7\"";
    if (kind.x_code)
        id += std::string(
                  "; an id of six or more characters whose fifth is \"X\" or \"x\" is asked for "
                  "under the X code ") +
              kind.x_code;
    return kp::query_help(
        {.title = row.doc,
         .about = std::string("Asks the quote server for the ") + row.what +
                  " of one product and waits for the answer, at most `timeoutinterval` seconds.",
         .params = {{"productid", "str", id}},
         .returns = record + "Response",
         .result = (row.empty_is_ok
                        ? "ok True: `data` is the " + record +
                              ", or None when the broker has no data for the product. "
                        : "ok True: `data` is the " + record +
                              ". ok False with `error` \"查無資料\": the broker has no data for "
                              "the product. ") +
                   kp::kQuoteQueryFailures,
         .example = std::string("r = k.pelquin.") + row.name +
                    "(\"TXFA7\")\nif r.data is not None:\n    print(r.data)"});
}

// Where the pushes of a row's kinds go: "`on_tick_data_high_low` (DTickDataHighLow)".
std::string pushes_of(const SubscribeRow& row) {
    std::string out;
    for (Kind k : row.kinds) {
        if (!out.empty()) out += ", ";
        out += std::string("`") + kq::kKinds[k].callback + "` (" + kq::kKinds[k].record + ")";
    }
    return out;
}

// How a row sends an X id: under the X codes of those of its kinds that have one.
std::string x_note(const SubscribeRow& row, const std::string& id) {
    if (!row.x_test) return {};
    std::string codes;
    bool every_kind = true;
    for (Kind k : row.kinds) {
        const char* x = kq::kKinds[k].x_code;
        if (!x) {
            every_kind = false;
            continue;
        }
        codes += (codes.empty() ? "" : " and ") + std::string(x);
    }
    std::string note = " " + id + " of six or more characters whose fifth is \"X\" or \"x\" is " +
                       (row.reg ? "registered" : "unregistered") + " under the X code" +
                       (codes.find(' ') == std::string::npos ? " " : "s ") + codes;
    if (every_kind) return note + ".";
    return note + (row.reg ? " only; the next reconnect registers its other kinds too." : " only.");
}

// What a subscription starts or stops, and how it keeps its list.
std::string subscribe_about(const SubscribeRow& row) {
    const std::string item = row.index_pair ? "index" : "product";
    const std::string list = std::string("the list `") + row.listed +
                             "()` returns, which every reconnect registers again";
    const std::string about =
        row.reg
            ? "Registers the " + item + " with the quote server for its real-time " + row.what +
                  ", whose pushes then reach " + pushes_of(row) +
                  " on the connection's receive thread; no answer is awaited. The " + item +
                  " joins " + list +
                  "; one already listed is registered again and listed once. The list "
                  "holds at most `pelqiun_max_reg_counts` entries (a setting of the login)."
            : "Asks the quote server to stop the real-time " + std::string(row.what) + " of the " +
                  item + ", pushed to " + pushes_of(row) + ", and takes it out of " + list +
                  ", also when the request could not be written. One that is not "
                  "registered is asked for all the same.";
    return about + x_note(row, row.index_pair ? "An index code" : "A product id");
}

std::vector<kp::HelpParam> subscribe_params(const SubscribeRow& row) {
    if (!row.index_pair) return {{"productid", "str", "商品代碼: the product id, e.g. \"TXFA7\""}};
    std::string kind = "the product-kind field sent with the index, as given, e.g. \"F\"";
    if (row.reg)
        kind +=
            "; not kept: a reconnect registers the index under the kind "
            "`Common.get_productkind(index)` gives";
    return {{"kind", "str", kind},
            {"index", "str",
             "商品代碼: the index code, as `query_index_data` asks for it, e.g. \"TXFA7\""}};
}

// The pair a subscription answers and what on_error gets.
std::string subscribe_result(const SubscribeRow& row) {
    std::string text =
        "(ok, text): ok 是否成功, text 錯誤訊息. (True, \"\") once the request is written "
        "(written, not acknowledged), or, while a connection is being opened, once the list is "
        "changed for its log-in to follow. Otherwise (False, text) with text one of: "
        "`Error.MSG011` (client not started, service not granted, or closed), ";
    if (row.reg)
        text += "`Error.MSG013` (the list already holds `pelqiun_max_reg_counts` entries), ";
    return text + "`Error.MSG014` (no server to connect to), or \"" + row.failure_text +
           "\" followed by the error's text (the request could not be built or written). The "
           "client's `on_error` gets each text too, a failure as \"" +
           row.failure_line + "\" followed by the error's text.";
}

std::string subscribe_help(const SubscribeRow& row) {
    std::string example;
    if (row.reg)
        example = std::string("k.pelquin.") + kq::kKinds[row.kinds[0]].callback + " = print\n";
    example += std::string("ok, text = k.pelquin.") + row.name +
               (row.index_pair ? "(\"F\", \"TXFA7\")" : "(\"TXFA7\")") + "\nprint(ok, text)";
    return kp::query_help({.title = row.doc,
                           .about = subscribe_about(row),
                           .params = subscribe_params(row),
                           .returns = kp::kPairResult,
                           .result = subscribe_result(row),
                           .example = example});
}

void add_requests(kp::MethodTable& methods) {
    for (const QueryRow& row : kQueries)
        methods.def1(row.name, {"productid", "str"}, response_of(row).c_str(),
                     query_help(row).c_str(),
                     [&row](nb::handle self, nb::handle id) { return query(self, row, id); });
    for (const SubscribeRow& row : kSubscribes) {
        if (row.index_pair)
            methods.def(row.name, {{"kind", "str"}, {"index", "str"}}, kp::kPairResult,
                        subscribe_help(row).c_str(), [&row](std::vector<nb::object>& a) {
                            return subscribe(a[0], row, a[1], a[2]);
                        });
        else
            methods.def1(row.name, {"productid", "str"}, kp::kPairResult,
                         subscribe_help(row).c_str(), [&row](nb::handle self, nb::handle id) {
                             return subscribe(self, row, nb::none(), id);
                         });
    }
}

// "I020" for kind 020.
std::string code_name(const kq::KindSpec& k) {
    std::string name(1, 'I');
    name += k.key;
    return name;
}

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
    for (const char* x : {"X010", "X020", "X021", "X060", "X080"}) attrs[x] = nb::str(x);
    attrs["__doc__"] = nb::none();
    kp::make_namespace_class(m, "Format", attrs);
}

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

void make_pelquin(nb::module_ m) {
    nb::dict ns = kp::client_namespace(m, "Pelquin", kCallbacks);
    kp::MethodTable methods(ns, kModule, "Pelquin");
    kp::add_session_methods(methods, kTable);
    struct Getter {
        const char* name;
        const char* list;
        const char* tag;
        const char* doc;
    };
    static const Getter getters[] = {
        {"get_subscribe_trade_bid_offer", "i020_subscribes", "get_subscribe_tradebidoffer",
         "查詢已註冊成交.賣賣價量 商品"},
        {"get_subscribe_highlow", "i021_subscribes", "get_subscribe_highlow",
         "查詢已註冊最高最低價"},
        {"get_subscribe_index_data", "i060_subscribes", "get_subscribe_indexdata",
         "查詢已註冊現貨 商品"},
        {"get_subscribe_open", "i023_subscribes", "get_subscribe_open", "查詢已註冊開盤價 商品"},
    };
    for (const Getter& g : getters)
        methods.def0(g.name, "List[str]", g.doc,
                     [&g](nb::handle self) { return kp::get_subscribes(self, g.list, g.tag); });
    add_requests(methods);
    kp::add_event_methods(methods, ns, kTable);
    kp::make_client_class(m, "Pelquin", ns);
}

}  // namespace

NB_MODULE(pelquin, m) {
    korvex::py::translate_native_exceptions();
    m.doc() = "內期行情\n   註冊接收即時和查詢\n";
    kp::lazy_name(m, "Tuple", "typing", "Tuple");
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.common");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.quote.mondrel");
    make_names(m);
    make_pelquin(m);
    make_format(m);
    m.attr("__all__") = nb::make_tuple("Pelquin", "Format");
}
