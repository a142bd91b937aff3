// korvex.quote.orvane: the foreign futures quote client `Orvane` and its kind table `Format`.
// Orvane is the shared quote-client base (py/support/quote_client.h) plus this module's table,
// the replay of its subscribed contracts after each connect, and the dispatch of received
// frames: reply packages fill one holder per kind and an end package queues them, push
// packages reach the application's callbacks block by block, and one bad block or package
// never costs the others.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/quote/foreign.h"
#include "core/wire/builders.h"
#include "py/support/args.h"
#include "py/support/foreign_records.h"
#include "py/support/frame_receiver.h"
#include "py/support/method_table.h"
#include "py/support/pyops.h"
#include "py/support/quote_client.h"
#include "py/support/quote_records.h"
#include "py/support/record.h"
#include "py/support/reexport.h"

namespace nb = nanobind;
namespace kf = korvex::quote::foreign;
namespace kw = korvex::wire;
namespace kp = korvex::py;
using namespace nb::literals;

namespace {

const char* kModule = "korvex.quote.orvane";
const char* kMessageFailure = "linkwell_on_message -Exception ";

void replay(nb::handle self);
void attach_receiver(nb::handle self, nb::handle session);

std::vector<std::string> kind_keys() {
    std::vector<std::string> keys;
    for (const korvex::quote::KindSpec& k : kf::kKinds) keys.emplace_back(k.key);
    return keys;
}

std::vector<const char*> callback_names() {
    std::vector<const char*> names = {"on_connected", "on_disonnected"};
    for (const korvex::quote::KindSpec& k : kf::kKinds) names.push_back(k.callback);
    return names;
}

const kp::QuoteClientTable kTable = {
    .module = kModule,
    .log_file = "orvane.txt",
    .auth_key = "auth_orvane",
    .ip_key = "orvane_default_serverip",
    .port_key = "orvane_default_serverport",
    .servers_key = "orvane_server_list",
    .kinds = kind_keys(),
    .accepted_heads = {kf::kHeadReal, kf::kHeadQuery},
    .alive_frame = [] { return kw::quote::alive("API"); },
    .connect_frame = [](std::string_view userid) { return kw::quote::connecting(userid); },
    .replay = replay,
    .attach = attach_receiver,
    .field_prefix = "",
    .subscribe_list = "subscribes",
    .callbacks = callback_names(),
    .connected_report = kMessageFailure,
    .error_report = kMessageFailure,
    .log_error_first = true,
    .plain_server_answers = true,
};

// Names made once per process and never released (they outlive the interpreter's teardown).
struct Names {
    PyObject* module_dict = nullptr;  // this module's namespace: record classes
    std::vector<PyObject*> temp, queue, callback, record;
};
Names names;

PyObject* intern(const std::string& s) {
    return PyUnicode_InternFromString(s.c_str());
}

void make_names(nb::module_ m) {
    names.module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    for (const korvex::quote::KindSpec& k : kf::kKinds) {
        const std::string key = k.key;
        names.temp.push_back(intern(key + "_temp"));
        names.queue.push_back(intern(key + "_queue"));
        names.callback.push_back(intern(k.callback));
        names.record.push_back(intern(k.record));
    }
}

nb::object get(nb::handle obj, PyObject* name) {
    nb::object v = nb::steal(PyObject_GetAttr(obj.ptr(), name));
    if (!v.is_valid()) throw nb::python_error();
    return v;
}

void put(nb::handle obj, PyObject* name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) != 0) throw nb::python_error();
}

nb::handle record_class(int kind) {
    PyObject* cls = PyDict_GetItemWithError(names.module_dict, names.record[kind]);
    if (!cls) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_NameError, names.record[kind]);
        throw nb::python_error();
    }
    return cls;
}

// ---- Inbound frames -----------------------------------------------------------------------

// The report of a frame, package or block that failed; the rest are still handled.
void report_failure(nb::handle self, const std::string& what) {
    const std::string text = kMessageFailure + what;
    kp::report(self, text);
    kp::log(self, text);
}

// The text of the exception being handled (the one a callback or record builder raised).
std::string failure_text(nb::python_error& e) {
    nb::object text = nb::steal(PyObject_Str(e.value().ptr()));
    if (!text.is_valid()) {
        PyErr_Clear();
        return {};
    }
    return std::string(kp::utf8(text));
}

std::string utf8_failure(std::string_view body) {
    try {
        kp::raise_utf8_error(body);
    } catch (nb::python_error& e) {
        return failure_text(e);
    }
}

// The records of one package share its contract's values, made when the first is built.
class PackageRecords {
  public:
    PackageRecords(const kf::Reader& reader, const kf::Package& p) : reader_(reader), p_(p) {}

    // Builds the record of `block`, or gives the text of why it could not be built.
    std::optional<std::string> build(const kf::Block& block, nb::object& record) {
        if (!block.error.empty()) return block.error;
        try {
            if (!contract_) contract_ = kp::contract_values(reader_.contract(p_));
            record = kp::new_foreign_record(record_class(block.kind), block.kind, *contract_,
                                            reader_.values(block));
        } catch (nb::python_error& e) {
            return failure_text(e);
        }
        return std::nullopt;
    }

  private:
    const kf::Reader& reader_;
    const kf::Package& p_;
    std::optional<kp::ContractValues> contract_;
};

// An end package: every held record goes to its kind's queue, in kind order.
void complete_reply(nb::handle self) {
    for (std::size_t k = 0; k < kf::kKindCount; ++k) {
        nb::object held = get(self, names.temp[k]);
        if (held.is_none()) continue;
        get(self, names.queue[k]).attr("put")(held);
        put(self, names.temp[k], nb::none());
    }
}

// A reply's data package: the record of each kind block replaces its kind's holder.
void hold_reply(nb::handle self, const kf::Reader& reader, const kf::Package& p) {
    PackageRecords records(reader, p);
    for (std::size_t i = 0; i < p.block_count; ++i) {
        const kf::Block& block = reader.blocks()[p.first_block + i];
        if (block.kind < 0) continue;
        nb::object record;
        if (auto failed = records.build(block, record)) {
            report_failure(self, *failed);
            continue;
        }
        put(self, names.temp[block.kind], record);
    }
}

// A push package: each kind block whose callback is set is built and delivered in order.
// Returns false once the client was closed by a callback.
bool deliver_push(nb::handle self, const kf::Reader& reader, const kf::Package& p) {
    PackageRecords records(reader, p);
    for (std::size_t i = 0; i < p.block_count; ++i) {
        const kf::Block& block = reader.blocks()[p.first_block + i];
        if (block.kind < 0) continue;
        if (i > 0 && !kp::enabled(self)) return false;
        nb::object callback = get(self, names.callback[block.kind]);
        if (callback.is_none()) continue;
        nb::object record;
        if (auto failed = records.build(block, record)) {
            report_failure(self, *failed);
            continue;
        }
        nb::object result =
            nb::steal(PyObject_CallFunctionObjArgs(callback.ptr(), record.ptr(), nullptr));
        if (result.is_valid()) continue;
        nb::python_error raised;
        report_failure(self, failure_text(raised));
    }
    return true;
}

// Hands the read frames over in arrival order. Nothing is handed over once the client closed.
void dispatch(nb::handle self, const kf::Reader& reader) {
    for (const kf::Frame& frame : reader.frames()) {
        if (frame.type == kf::Frame::Type::kOther) continue;
        if (!kp::enabled(self)) return;
        if (frame.type == kf::Frame::Type::kFailed) {
            report_failure(self, frame.bad_utf8 ? utf8_failure(frame.body) : frame.error);
            continue;
        }
        for (std::size_t i = 0; i < frame.package_count; ++i) {
            if (i > 0 && !kp::enabled(self)) return;
            const kf::Package& p = reader.packages()[frame.first_package + i];
            if (!p.error.empty()) {
                report_failure(self, p.error);
            } else if (frame.type == kf::Frame::Type::kPush) {
                if (!deliver_push(self, reader, p)) return;
            } else if (p.end) {
                complete_reply(self);
            } else {
                hold_reply(self, reader, p);
            }
        }
    }
}

// _linkwell_on_message(message): one frame, as the session hands it over.
void on_message(nb::handle self, nb::handle message) {
    thread_local kf::Reader reader;
    const std::string bytes = kp::bytes_of(message, "message");
    const std::string_view frame = bytes;
    reader.read({&frame, 1});
    dispatch(self, reader);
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
    std::string text(kp::utf8(value, what));
    for (unsigned char c : text)
        if (c < 0x20) {
            PyErr_Format(PyExc_ValueError, "%s holds a control character", what);
            throw nb::python_error();
        }
    return text;
}

ContractTexts request_texts(nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp,
                            nb::handle strike) {
    return {request_text(exchange, "exchange"), request_text(symbol, "symbol"),
            request_text(ym, "ym"), request_text(cp, "cp"), request_text(strike, "strike")};
}

// A request frame of `head` ("S" query, "P" register, "Q" unregister) for one contract.
std::string request_frame(nb::handle self, char head, const ContractTexts& c) {
    return kw::quote::joined(kp::userid(self), head,
                             {kf::kFunction, c.exchange, c.symbol, c.ym, c.cp, c.strike});
}

// Registers every stored contract again, in list order, walking a copy so that the
// application may change the list meanwhile.
void replay(nb::handle self) {
    nb::object entries = nb::steal(PySequence_List(nb::getattr(self, kTable.subscribe_list).ptr()));
    if (!entries.is_valid()) throw nb::python_error();
    for (nb::handle c : entries) {
        const ContractTexts texts = request_texts(c.attr("exchage"), c.attr("symbol"), c.attr("ym"),
                                                  c.attr("cp"), c.attr("strike"));
        kp::send_frame(self, request_frame(self, kf::kRegItem, texts));
    }
}

nb::object error_text(const char* name) {
    return kp::module_name(kTable, "Error").attr(name);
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
    int kind;
    const char* tag;
};

const QueryRow kQueries[] = {
    {"query_tick_data_trade", "查詢最後成交價量", 0, "query_tickdatatrade"},
    {"query_tick_data_bid", "查詢最佳買進報價", 1, "query_tickdatabid"},
    {"query_tick_data_offer", "最佳賣出報價", 2, "query_tickdataoffer"},
    {"query_tick_data_implied", "隱含買賣價量", 3, "query_tickdataimplied"},
    {"query_tick_data_open_close", "查詢開收盤價", 5, "query_tickdataopenclose"},
    {"query_tick_data_high_low", "查詢最高最低價", 4, "query_tickdatahighlow"},
    {"query_tick_data_settle", "查詢結算價", 6, "query_tickdatasettle"},
};

// Queries of one kind share its reply queue, so they run one at a time.
std::mutex query_locks[kf::kKindCount];

// query_tick_data_<kind>(exchange, symbol, ym, strike, cp)
nb::object query(nb::handle self, const QueryRow& row, nb::handle exchange, nb::handle symbol,
                 nb::handle ym, nb::handle strike, nb::handle cp) {
    const korvex::quote::KindSpec& kind = kf::kKinds[row.kind];
    nb::object response = kp::module_name(kTable, (std::string(kind.record) + "Response").c_str());
    auto result = [&](bool ok, nb::handle error, nb::handle data) {
        return response("ok"_a = ok, "error"_a = error, "data"_a = data);
    };
    const std::string tag = row.tag;
    bool timed_out = false;
    nb::object answer = [&]() -> nb::object {
        try {
            if (!kp::enabled(self)) {
                nb::object text = error_text("MSG011");
                kp::report(self, text);
                return result(false, text, nb::none());
            }
            const std::string label = contract_label(row.tag, exchange, symbol, ym, cp, strike);
            kp::log(self, label + "begin");
            if (!kp::is_true(nb::getattr(nb::getattr(self, "_linkwell"), "connected"))) {
                nb::object text = error_text("MSG014");
                kp::report(self, text);
                return result(false, text, nb::none());
            }
            if (symbol_refused(exchange, symbol))
                return result(false, nb::str("無此商品權限"), nb::none());
            const ContractTexts texts = request_texts(exchange, symbol, ym, cp, strike);
            const std::string frame = request_frame(self, kf::kHeadQuery, texts);
            nb::object record =
                kp::ask(self, query_locks[row.kind], get(self, names.queue[row.kind]), frame);
            if (!record.is_valid()) {
                timed_out = true;
                return nb::object();
            }
            kp::log(self, label + " response" + kp::text_utf8(record));
            return result(true, nb::str(""), record);
        } catch (nb::python_error& e) {
            nb::object failure = nb::borrow(e.value());
            const std::string text = tag + " -Exception " + kp::text_utf8(failure);
            kp::report(self, text);
            kp::log(self, text);
            return result(false, failure, nb::none());
        }
    }();
    if (!timed_out) return answer;
    // Reports of a timeout are outside the guard: a failing on_error reaches the caller.
    const std::string text = tag + " -timeout";
    kp::report(self, text);
    kp::log(self, text);
    return result(false, nb::str("timeout"), nb::none());
}

struct SubscribeRow {
    const char* name;
    const char* doc;
    bool reg;
    const char* tag;      // begin and finished lines
    const char* failure;  // on_error and log text of a caught error
    const char* answer;   // result text of a caught error
};

const SubscribeRow kSubscribe = {
    "subscribe",        "註冊", true, "subscribe", "subscribe_tradebidoffer -Exception ",
    "註冊商品發生失敗 "};
const SubscribeRow kUnsubscribe = {
    "unsubscribe",    "反註冊", false, "unsubscribe_", "unsubscribe_tradebidoffer -Exception ",
    "反註冊發生失敗 "};

bool list_full(nb::handle self) {
    nb::object held = nb::int_(nb::len(nb::getattr(self, kTable.subscribe_list)));
    nb::object most = nb::getattr(nb::getattr(self, "_usersettings"), "orvnae_max_reg_counts");
    int full = PyObject_RichCompareBool(held.ptr(), most.ptr(), Py_GE);
    if (full < 0) throw nb::python_error();
    return full;
}

// subscribe / unsubscribe(exchange, symbol, ym, cp, strike): five exact texts.
nb::object subscription(nb::handle self, const SubscribeRow& row, nb::handle exchange,
                        nb::handle symbol, nb::handle ym, nb::handle cp, nb::handle strike) {
    const std::pair<nb::handle, const char*> args[] = {
        {exchange, "exchange"}, {symbol, "symbol"}, {ym, "ym"}, {cp, "cp"}, {strike, "strike"}};
    for (const auto& [value, name] : args) kp::require_exact(value, &PyUnicode_Type, name, "str");
    try {
        if (!kp::enabled(self)) return kp::not_enabled(self, kTable);
        const std::string label = contract_label(row.tag, exchange, symbol, ym, cp, strike);
        kp::log(self, label + "begin");
        if (row.reg && list_full(self)) {
            nb::object text = error_text("MSG013");
            kp::report(self, text);
            return nb::make_tuple(false, text);
        }
        if (row.reg && symbol_refused(exchange, symbol)) return nb::make_tuple(false, "商品不存在");
        nb::object contract =
            kp::module_name(kTable, "FContract")(exchange, symbol, ym, strike, cp, 0, 0);
        const ContractTexts texts = request_texts(exchange, symbol, ym, cp, strike);
        kp::send_frame(self, request_frame(self, row.reg ? kf::kRegItem : kf::kUnregItem, texts));
        nb::object list = nb::getattr(self, kTable.subscribe_list);
        const int present = PySequence_Contains(list.ptr(), contract.ptr());
        if (present < 0) throw nb::python_error();
        if (row.reg && !present) list.attr("append")(contract);
        if (!row.reg && present) list.attr("remove")(contract);
        kp::log(self, label + " finished");
        return nb::make_tuple(true, "");
    } catch (nb::python_error& e) {
        const std::string m = kp::text_utf8(e.value());
        kp::report(self, row.failure + m);
        kp::log(self, row.failure + m);
        return nb::make_tuple(false, row.answer + m);
    }
}

// ---- Classes ------------------------------------------------------------------------------

void add_requests(kp::MethodTable& methods) {
    for (const QueryRow& row : kQueries)
        methods.def(row.name,
                    {{"exchange", {}}, {"symbol", {}}, {"ym", {}}, {"strike", {}}, {"cp", {}}},
                    row.doc, [&row](std::vector<nb::object>& a) {
                        return query(a[0], row, a[1], a[2], a[3], a[4], a[5]);
                    });
    for (const SubscribeRow* row : {&kSubscribe, &kUnsubscribe})
        methods.def(row->name,
                    {{"exchange", {}}, {"symbol", {}}, {"ym", {}}, {"cp", {}}, {"strike", {}}},
                    row->doc, [row](std::vector<nb::object>& a) {
                        return subscription(a[0], *row, a[1], a[2], a[3], a[4], a[5]);
                    });
}

void make_orvane(nb::module_ m) {
    const kp::QuoteClientTable& t = kTable;
    nb::dict ns;
    ns["__doc__"] = nb::none();
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "Orvane";
    kp::MethodTable methods(ns, kModule, "Orvane");

    methods.def0("__init__", "", [&t](nb::handle self) { kp::init_client(self, t); });
    methods.def0("start", "", [&t](nb::handle self) { kp::start(self, t); });
    methods.def0("_connect", "", [](nb::handle self) { kp::connect(self); });
    methods.def0("get_current_server", "目前連結主機IP 和 PORT",
                 [&t](nb::handle self) { return kp::get_current_server(self, t); });
    methods.def0("get_server_list", "透過可連結主機",
                 [&t](nb::handle self) { return kp::get_server_list(self, t); });
    methods.def1(
        "set_sever_by_name", "servername", "透過主機名稱連結主機",
        [&t](nb::handle self, nb::handle name) { return kp::set_server_by_name(self, t, name); });
    methods.def0("get_subscribe", "查詢已註冊商品",
                 [&t](nb::handle self) { return kp::get_subscribe(self, t); });
    add_requests(methods);
    methods.def1("_linkwell_on_message", "message", "", &on_message);
    methods.def1("_linkwell_on_connected", "error", "",
                 [&t](nb::handle self, nb::handle error) { kp::on_connected(self, t, error); });
    methods.def1("_linkwell_on_disconnected", "error", "", &kp::on_disconnected);
    methods.def1("_linkwell_on_alive", "error", "", &kp::on_alive);
    methods.def1("_linkwell_on_error", "error", "",
                 [&t](nb::handle self, nb::handle error) { kp::on_error_of(self, t, error); });
    // _callback(callback, *args): the one method with a variable argument list.
    nb::object callback = nb::cpp_function(
        [](nb::handle self, nb::handle fn, nb::args args) { kp::guarded_callback(self, fn, args); },
        nb::name("_callback"));
    ns["_callback"] = kp::instance_method(callback);
    methods.def0("close", "關閉物件", [&t](nb::handle self) { kp::close(self, t); });

    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    m.attr("Orvane") = type("Orvane", nb::make_tuple(), ns);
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
        for (const char* c : codes) PySet_Add(set.ptr(), nb::str(c).ptr());
        attrs[name] = set;
    }
    attrs["__doc__"] = nb::none();
    kp::make_namespace_class(m, "Format", attrs);
}

}  // namespace

NB_MODULE(orvane, m) {
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.quote.veltrix");
    make_names(m);
    make_orvane(m);
    make_format(m);
    m.attr("__all__") = nb::make_tuple("Orvane", "Format");
}
