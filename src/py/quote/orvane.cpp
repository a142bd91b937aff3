// korvex.quote.orvane: the foreign futures quote client `Orvane` and its kind table `Format`.
// Orvane is the shared quote-client base (py/support/quote/quote_client.h) plus this module's
// table, the replay of its subscribed contracts after each connect, and the dispatch of received
// frames: reply packages fill one holder per kind and an end package queues them, push
// packages reach the application's callbacks block by block, and one bad block or package
// never costs the others.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

#include "core/quote/foreign.h"
#include "core/sync/locks.h"
#include "core/wire/builders.h"
#include "core/wire/too_long.h"
#include "py/support/client/client_state.h"
#include "py/support/client/query_help.h"
#include "py/support/client/settings_names.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/values.h"
#include "py/support/quote/quote_client.h"
#include "py/support/quote/quote_inbound.h"
#include "py/support/quote/quote_requests.h"
#include "py/support/records/foreign_records.h"
#include "py/support/records/quote_records.h"
#include "py/support/records/record.h"
#include "py/support/session/frame_receiver.h"

namespace nb = nanobind;
namespace kf = korvex::quote::foreign;
namespace kw = korvex::wire;
namespace kp = korvex::py;

namespace {

const char* kModule = "korvex.quote.orvane";

void replay(nb::handle self, nb::handle socket);
void on_message(nb::handle self, nb::handle message);
void attach_receiver(nb::handle self, nb::handle session);

std::vector<std::string> kind_keys() {
    std::vector<std::string> keys;
    for (const korvex::quote::KindSpec& k : kf::kKinds) keys.emplace_back(k.key);
    return keys;
}

std::vector<const char*> callback_names() {
    std::vector<const char*> names = {kp::client_name::on_connected,
                                      kp::client_name::on_disonnected};
    for (const korvex::quote::KindSpec& k : kf::kKinds) names.push_back(k.callback);
    return names;
}

const kp::QuoteClientTable kTable = {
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
    .replay = replay,
    .attach = attach_receiver,
    .field_prefix = "",
    .subscribe_list = "subscribes",
    .subscribe_list_type = "Optional[List[FContract]]",
    .callbacks = callback_names(),
    .connected_prefix = kp::kMessageFailure,
    .error_prefix = kp::kMessageFailure,
    .error_order = kp::TellingOrder::kLogFirst,
    .plain_server_answers = true,
    .on_message = on_message,
    .server_binding = kp::bind_exact_arguments,
};

// Names made once per process and never released (they outlive the interpreter's teardown).
struct Names {
    PyObject* module_dict = nullptr;  // this module's namespace: record classes
    std::vector<PyObject*> temp, queue, callback, record;
    // The record classes' shortcuts, read when the module loads (its namespace then holds the
    // record module's own classes).
    std::vector<const kp::ConstructorShortcut*> constructors;
};
Names names;

void make_names(nb::module_ m) {
    names.module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    for (const korvex::quote::KindSpec& k : kf::kKinds) {
        const std::string key = k.key;
        names.temp.push_back(kp::intern_forever(key + "_temp"));
        names.queue.push_back(kp::intern_forever(key + "_queue"));
        names.callback.push_back(kp::intern_forever(k.callback));
        names.record.push_back(kp::intern_forever(k.record));
        names.constructors.push_back(
            kp::constructor_shortcut(kp::module_class(names.module_dict, names.record.back())));
    }
}

// ---- Inbound frames -----------------------------------------------------------------------

// The records of one package share its contract, made when the first is built.
class PackageRecords {
  public:
    PackageRecords(const kf::Reader& reader, const kf::Package& p)
        : reader_(reader), contract_(reader.contract(p), names.module_dict) {}

    // The record of `block`, as its class, named now, makes it from the package's contract and
    // the block's received fields; nothing once a record that could not be built has been
    // reported.
    std::optional<nb::object> build(nb::handle self, const kf::Block& block) {
        return kp::made_or_failed(self, [&] {
            return kp::new_foreign_record(
                kp::module_class(names.module_dict, names.record[block.kind]),
                names.constructors[block.kind], block.kind, contract_, block,
                reader_.values(block));
        });
    }

  private:
    const kf::Reader& reader_;
    kp::PackageContract contract_;
};

// An end package: every held record goes to its kind's queue, in kind order.
void complete_reply(nb::handle self) {
    for (std::size_t k = 0; k < kf::kKindCount; ++k) {
        nb::object held = kp::get_attr(self, names.temp[k]);
        if (held.is_none()) continue;
        kp::get_attr(self, names.queue[k]).attr("put")(held);
        kp::set_attr(self, names.temp[k], nb::none());
    }
}

// A reply's data package: the record of each kind block replaces its kind's holder.
void hold_reply(nb::handle self, const kf::Reader& reader, const kf::Package& p) {
    PackageRecords records(reader, p);
    for (std::size_t i = 0; i < p.block_count; ++i) {
        const kf::Block& block = reader.blocks()[p.first_block + i];
        if (block.kind < 0) continue;
        if (auto record = records.build(self, block))
            kp::set_attr(self, names.temp[block.kind], *record);
    }
}

// A push package: each kind block whose callback is set is built and passed to it, in order.
// Returns false once the client was closed by a callback.
bool dispatch_push(nb::handle self, kp::ClientAttrs& reads, const kf::Reader& reader,
                   const kf::Package& p) {
    PackageRecords records(reader, p);
    for (std::size_t i = 0; i < p.block_count; ++i) {
        const kf::Block& block = reader.blocks()[p.first_block + i];
        if (block.kind < 0) continue;
        if (i > 0 && !reads.enabled()) return false;
        nb::object callback = reads.callback(names.callback[block.kind]);
        if (callback.is_none()) continue;
        if (auto record = records.build(self, block))
            kp::route_callback(kp::package_route(self), callback, *record);
    }
    return true;
}

// Hands the read frames over in arrival order. Nothing is handed over once the client closed.
void dispatch(nb::handle self, const kf::Reader& reader) {
    using Frame = kf::Frame;
    kp::ClientAttrs reads(self);
    kp::dispatch_frames<Frame>(self, reads, reader.frames(), &Frame::package_count,
                               [&](const Frame& frame, std::size_t i) {
                                   const kf::Package& p =
                                       reader.packages()[frame.first_package + i];
                                   if (!p.read.ok())
                                       kp::message_failed(self, p.read.failure().text);
                                   else if (frame.type == Frame::Type::kPush)
                                       return dispatch_push(self, reads, reader, p);
                                   else if (p.end)
                                       complete_reply(self);
                                   else
                                       hold_reply(self, reader, p);
                                   return true;
                               });
}

void on_message(nb::handle self, nb::handle message) {
    kp::read_message<kf::Reader, dispatch>(self, message);
}

void attach_receiver(nb::handle self, nb::handle session) {
    kp::attach_frame_sink(self, session, kp::deliver_frames<kf::Reader, dispatch>);
}

// ---- Requests -----------------------------------------------------------------------------

// The five texts that name a contract on the wire, in frame order.
struct ContractTexts {
    std::string exchange, symbol, ym, cp, strike;
};

// A request field: text without a field separator or another control character.
std::string request_text(nb::handle value, const char* what) {
    return kp::request_text(value, what, what);
}

ContractTexts request_texts(nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp,
                            nb::handle strike) {
    return {request_text(exchange, "exchange"), request_text(symbol, "symbol"),
            request_text(ym, "ym"), request_text(cp, "cp"), request_text(strike, "strike")};
}

// A request frame of `head` ("S" query, "P" register, "Q" unregister) for one contract; a body
// too long for the frame is blamed on the contract's longest field.
std::string request_frame(nb::handle self, char head, const ContractTexts& c) {
    const kw::NamedField fields[] = {{"exchange", c.exchange},
                                     {"symbol", c.symbol},
                                     {"ym", c.ym},
                                     {"cp", c.cp},
                                     {"strike", c.strike}};
    return kp::value_or_raise(kw::quote::joined(
        kp::userid(self), head, {kf::kFunction, c.exchange, c.symbol, c.ym, c.cp, c.strike},
        kw::longest_field(fields)));
}

// Registers every stored contract again on `socket`, in list order, walking a copy.
void replay(nb::handle self, nb::handle socket) {
    nb::object entries = nb::steal(PySequence_List(nb::getattr(self, kTable.subscribe_list).ptr()));
    if (!entries.is_valid()) throw nb::python_error();
    for (nb::handle c : entries) {
        const ContractTexts texts = request_texts(c.attr(kp::kExchangeField), c.attr("symbol"),
                                                  c.attr("ym"), c.attr("cp"), c.attr("strike"));
        kp::send_on(socket, request_frame(self, kf::kRegItem, texts));
    }
}

bool symbol_refused(nb::handle exchange, nb::handle symbol) {
    nb::object answer = kp::module_name(kTable, "Common").attr("check_symbol")(exchange, symbol);
    return kp::equals_false(answer);
}

// " exchange<e> symbol<s> ym<y> cp<c> strike<k>" after a tag, values in their text forms.
std::string contract_label(const char* tag, nb::handle exchange, nb::handle symbol, nb::handle ym,
                           nb::handle cp, nb::handle strike) {
    return std::string(tag) + " exchange" + kp::text_utf8(exchange) + " symbol" +
           kp::text_utf8(symbol) + " ym" + kp::text_utf8(ym) + " cp" + kp::text_utf8(cp) +
           " strike" + kp::text_utf8(strike);
}

struct QueryRow {
    const char* name;
    const char* doc;
    const char* what;  // what it asks, for its help
    kf::KindIndex kind;
    const char* tag;
};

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

// Queries of one kind share its reply queue, so they run one at a time.
korvex::sync::TimedMutex query_locks[kf::kKindCount];

// The result class of a query: "FTickDataTradeResponse".
std::string response_of(const QueryRow& row) {
    return std::string(kf::kKinds[row.kind].record) + "Response";
}

// query_tick_data_<kind>(exchange, symbol, ym, strike, cp)
nb::object query(nb::handle self, const QueryRow& row, nb::handle exchange, nb::handle symbol,
                 nb::handle ym, nb::handle strike, nb::handle cp) {
    std::string label;
    return kp::run_query(
        self, kTable,
        {.response = response_of(row),
         .tag = row.tag,
         .begin =
             [&] {
                 label = contract_label(row.tag, exchange, symbol, ym, cp, strike);
                 return label + "begin";
             },
         .request = [&](std::string& frame) -> kp::Refusal {
             if (symbol_refused(exchange, symbol)) return nb::str("無此商品權限");
             const ContractTexts texts = request_texts(exchange, symbol, ym, cp, strike);
             frame = request_frame(self, kf::kHeadQuery, texts);
             return {};
         },
         .lock = &query_locks[row.kind],
         .queue = names.queue[row.kind],
         .answer_line =
             [&](nb::handle record) { return label + " response" + kp::text_utf8(record); }});
}

struct SubscribeRow {
    const char* name;
    const char* doc;
    bool reg;
    const char* tag;      // begin and finished lines
    const char* failure;  // on_error and log text of a caught error
    const char* answer;   // result text of a caught error
};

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

// subscribe / unsubscribe(exchange, symbol, ym, cp, strike): five exact texts.
nb::object subscription(nb::handle self, const SubscribeRow& row, nb::handle exchange,
                        nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike) {
    const std::pair<nb::handle, const char*> args[] = {
        {exchange, "exchange"}, {symbol, "symbol"}, {ym, "ym"}, {cp, "cp"}, {strike, "strike"}};
    for (const auto& [value, name] : args) kp::require_exact(value, &PyUnicode_Type, name, "str");
    auto refusal = [&]() -> kp::Refusal {
        if (!row.reg) return {};
        nb::object held = nb::getattr(self, kTable.subscribe_list);
        if (kp::Refusal full =
                kp::capacity_refusal(self, kTable, held, kp::setting_name::orvane_capacity))
            return full;
        if (symbol_refused(exchange, symbol)) return nb::make_tuple(false, "商品不存在");
        return {};
    };
    nb::object contract;
    auto frames = [&] {
        contract = kp::module_name(kTable, "FContract")(exchange, symbol, ym, strike, cp, 0, 0);
        const ContractTexts texts = request_texts(exchange, symbol, ym, cp, strike);
        return std::vector<std::string>{
            request_frame(self, row.reg ? kf::kRegItem : kf::kUnregItem, texts)};
    };
    auto keep = [&] {
        nb::object list = nb::getattr(self, kTable.subscribe_list);
        const int present = PySequence_Contains(list.ptr(), contract.ptr());
        if (present < 0) throw nb::python_error();
        if (row.reg && !present) list.attr("append")(contract);
        if (!row.reg && present) list.attr("remove")(contract);
    };
    return kp::run_subscription(
        self, kTable,
        {.label = [&] { return contract_label(row.tag, exchange, symbol, ym, cp, strike); },
         .begin_word = "begin",
         .end_word = " finished",
         .refusal = refusal,
         .frames = frames,
         .keep = keep,
         .unregisters = !row.reg,
         .failure_line = row.failure,
         .failure_answer = row.answer});
}

// ---- Classes ------------------------------------------------------------------------------

std::string query_help(const QueryRow& row) {
    const std::string record = kf::kKinds[row.kind].record;
    return kp::query_help(
        {.title = row.doc,
         .about = std::string("Asks the quote server for the ") + row.what +
                  " of one contract and waits for the answer, at most `timeoutinterval` seconds. "
                  "Mind the order: strike comes before cp here, after it in subscribe.",
         .params = {{"exchange", "str", "the exchange code, e.g. \"CME\""},
                    {"symbol", "str", "the product symbol, e.g. \"ES\""},
                    {"ym", "str", "the contract's year and month, \"YYYYMM\", e.g. \"202703\""},
                    {"strike", "str", "an option's strike price; \"\" for a future"},
                    {"cp", "str", "an option's \"C\" (call) or \"P\" (put); \"\" for a future"}},
         .returns = record + "Response",
         .result = "ok True: `data` is the " + record +
                   ". A contract the broker has no data for gets no record of this kind: the "
                   "query ends with \"timeout\". ok False with `error` \"無此商品權限\": exchange "
                   "or symbol is empty or holds a blank, and nothing was sent. " +
                   kp::kQuoteQueryFailures,
         .example = std::string("r = k.orvane.") + row.name +
                    "(\"CME\", \"ES\", \"202703\", \"\", \"\")\nif r.ok:\n    print(r.data)"});
}

void add_requests(kp::MethodTable& methods) {
    for (const QueryRow& row : kQueries)
        methods.def(row.name,
                    {{"exchange", "str"},
                     {"symbol", "str"},
                     {"ym", "str"},
                     {"strike", "str"},
                     {"cp", "str"}},
                    response_of(row).c_str(), query_help(row).c_str(),
                    [&row](std::vector<nb::object>& a) {
                        return query(a[0], row, a[1], a[2], a[3], a[4], a[5]);
                    });
    for (const SubscribeRow* row : {&kSubscribe, &kUnsubscribe})
        methods.def(
            row->name,
            {{"exchange", "str"},
             {"symbol", "str"},
             {"ym", "str"},
             {"cp", "str"},
             {"strike", "str"}},
            kp::kPairResult, row->doc,
            [row](std::vector<nb::object>& a) {
                return subscription(a[0], *row, a[1], a[2], a[3], a[4], a[5]);
            },
            kp::bind_exact_arguments);
}

void make_orvane(nb::module_ m) {
    nb::dict ns = kp::client_namespace(m, "Orvane", {});
    kp::MethodTable methods(ns, kModule, "Orvane");
    kp::add_session_methods(methods, kTable);
    add_requests(methods);
    kp::add_event_methods(methods, ns, kTable);
    kp::make_client_class(m, "Orvane", ns);
}

void make_format(nb::module_ m) {
    const char* constants[] = {"TICKDATATRADE",   "TICKDATABID",     "TICKDATAOFFER",
                               "TICKDATAIMPLIED", "TICKDATAHIGHLOW", "TICKDATAOPENCLOSE",
                               "TICKDATASETTLE"};
    nb::dict attrs;
    for (std::size_t k = 0; k < kf::kKindCount; ++k)
        attrs[constants[k]] = nb::str(kf::kKinds[k].request_code);
    const std::pair<const char*, std::vector<const char*>> heads[] = {
        {"I020_HEAD", {"21", "51"}}, {"I021_HEAD", {"25", "55"}}, {"I022_HEAD", {"27", "57"}},
        {"I060_HEAD", {"15"}},       {"I080_HEAD", {"22", "52"}}, {"I082_HEAD", {"28", "58"}}};
    for (const auto& [name, codes] : heads) {
        nb::object set = nb::steal(PySet_New(nullptr));
        if (!set.is_valid()) throw nb::python_error();
        for (const char* c : codes)
            if (PySet_Add(set.ptr(), nb::str(c).ptr()) != 0) throw nb::python_error();
        attrs[name] = set;
    }
    attrs["__doc__"] = nb::none();
    kp::make_namespace_class(m, "Format", attrs);
}

}  // namespace

NB_MODULE(orvane, m) {
    korvex::py::translate_native_exceptions();
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.quote.veltrix");
    make_names(m);
    make_orvane(m);
    make_format(m);
    m.attr("__all__") = nb::make_tuple("Orvane", "Format");
}
