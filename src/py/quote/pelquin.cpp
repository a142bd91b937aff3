// korvex.quote.pelquin: the domestic futures quote client `Pelquin` and its code table `Format`.
// Pelquin is the shared quote-client base (py/support/quote_client.h) plus this module's table,
// its replay of registrations after each connect and the dispatch of received frames: replies
// complete into one queue per data kind, pushes reach the application's callbacks package by
// package, and one bad package never costs the others.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/net/frame_sink.h"
#include "core/quote/batch.h"
#include "core/quote/kinds.h"
#include "core/quote/message.h"
#include "core/text/product.h"
#include "core/wire/builders.h"
#include "core/wire/frame.h"
#include "py/support/args.h"
#include "py/support/function.h"
#include "py/support/quote_client.h"
#include "py/support/quote_records.h"
#include "py/support/record.h"
#include "py/support/reexport.h"

namespace nb = nanobind;
namespace kq = korvex::quote;
namespace kw = korvex::wire;
namespace kp = korvex::py;
using namespace nb::literals;

namespace {

const char* kModule = "korvex.quote.pelquin";
const char* kMessageFailure = "linkwell_on_message -Exception ";

void replay(nb::handle self);
void attach_receiver(nb::handle self, nb::handle session);

const kp::QuoteClientTable kTable = {
    kModule,
    "pelquin.txt",
    "auth_pelquin",
    "pelquin_default_serverip",
    "pelquin_default_serverport",
    "pelquin_server_list",
    {"020", "021", "022", "023", "060", "080", "082"},
    {kq::kHeadReal, kq::kHeadQuery},
    [] { return kw::quote::alive("API"); },
    [](std::string_view userid) { return kw::quote::connecting(userid); },
    replay,
    attach_receiver,
};

// Names made once per process and never released (they outlive the interpreter's teardown).
struct Names {
    PyObject* module_dict = nullptr;  // this module's namespace: record classes
    PyObject* common = nullptr;       // korvex.core.common, for its `function` text
    std::vector<PyObject*> temp, queue, subscribes, callback, record;
    PyObject* linkwell = nullptr;
    PyObject* connected = nullptr;
};
Names names;

PyObject* intern(const std::string& s) {
    return PyUnicode_InternFromString(s.c_str());
}

void make_names(nb::module_ m) {
    names.module_dict = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();
    names.common = nb::module_::import_("korvex.core.common").release().ptr();
    names.linkwell = intern("_linkwell");
    names.connected = intern("connected");
    for (const kq::KindSpec& k : kq::kKinds) {
        const std::string key = k.key;
        names.temp.push_back(intern("i" + key + "_temp"));
        names.queue.push_back(intern("i" + key + "_queue"));
        names.subscribes.push_back(intern("i" + key + "_subscribes"));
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

// The report of a frame, piece or package that failed; the rest are still handled.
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

// Builds a record from the item's values, or gives the text of why it could not be built.
std::optional<std::string> build(const kq::BatchReader& batch, const kq::Item& item,
                                 nb::object& record) {
    if (!item.error.empty()) return item.error;
    try {
        record = kp::new_quote_record(record_class(item.kind), kq::kKinds[item.kind],
                                      batch.values(item));
    } catch (nb::python_error& e) {
        return failure_text(e);
    }
    return std::nullopt;
}

// One reply piece: a data piece fills its kind's slot; an end piece queues the slot.
void dispatch_reply(nb::handle self, const kq::BatchReader& batch, const kq::Item& item) {
    if (item.kind < 0) {
        if (!item.error.empty()) report_failure(self, item.error);
        return;
    }
    if (!item.end) {
        nb::object record;
        if (auto failed = build(batch, item, record)) return report_failure(self, *failed);
        put(self, names.temp[item.kind], record);
        return;
    }
    nb::object record = get(self, names.temp[item.kind]);
    get(self, names.queue[item.kind]).attr("put")(record);
    put(self, names.temp[item.kind], nb::none());
}

// One push package: its record goes to the kind's callback, when the application set one.
void dispatch_package(nb::handle self, const kq::BatchReader& batch, const kq::Item& item) {
    if (item.kind < 0) {
        if (!item.error.empty()) report_failure(self, item.error);  // an empty package
        return;
    }
    if (item.end) return;
    nb::object callback = get(self, names.callback[item.kind]);
    if (callback.is_none()) return;
    nb::object record;
    if (auto failed = build(batch, item, record)) return report_failure(self, *failed);
    nb::object result =
        nb::steal(PyObject_CallFunctionObjArgs(callback.ptr(), record.ptr(), nullptr));
    if (result.is_valid()) return;
    nb::python_error raised;
    report_failure(self, failure_text(raised));
}

// Hands the read frames over in arrival order. Every package is independent: one that fails
// is reported and the rest are still delivered. Nothing is handed over once the client closed.
void dispatch(nb::handle self, const kq::BatchReader& batch) {
    const auto& items = batch.items();
    for (const kq::FrameItems& frame : batch.frames()) {
        if (frame.type == kq::FrameItems::Type::kOther) continue;
        if (!kp::enabled(self)) return;
        if (frame.type == kq::FrameItems::Type::kFailed) {
            report_failure(self, frame.bad_utf8 ? utf8_failure(frame.body) : frame.error);
            continue;
        }
        for (std::size_t i = 0; i < frame.item_count; ++i) {
            if (i > 0 && !kp::enabled(self)) return;
            const kq::Item& item = items[frame.first_item + i];
            if (frame.type == kq::FrameItems::Type::kReply)
                dispatch_reply(self, batch, item);
            else
                dispatch_package(self, batch, item);
        }
    }
}

// _linkwell_on_message(message): one frame, as the session hands it over.
void on_message(nb::handle self, nb::handle message) {
    thread_local kq::BatchReader batch;
    const std::string bytes = kp::bytes_of(message, "message");
    const std::string_view frame = bytes;
    batch.read({&frame, 1});
    dispatch(self, batch);
}

// The native receiver the session hands each run of frames to: the frames are read without
// the interpreter lock, then dispatched with it. Its context is a weak reference to the client.
int deliver_frames(void* context, const KorvexFrameView* frames, std::size_t count) {
    thread_local kq::BatchReader batch;
    thread_local std::vector<std::string_view> raw;
    raw.clear();
    for (std::size_t i = 0; i < count; ++i)
        raw.emplace_back(reinterpret_cast<const char*>(frames[i].data), frames[i].size);
    {
        nb::gil_scoped_release unlocked;
        batch.read(raw);
    }
    nb::object self = nb::borrow(PyWeakref_GetObject(static_cast<PyObject*>(context)));
    if (self.is_none()) return 0;
    try {
        dispatch(self, batch);
    } catch (nb::python_error& e) {
        e.restore();  // on_error or the logger failed: the session reports it
        return -1;
    }
    return 0;
}

void attach_receiver(nb::handle self, nb::handle session) {
    PyObject* ref = PyWeakref_NewRef(self.ptr(), nullptr);
    if (!ref) throw nb::python_error();
    auto* sink = new KorvexFrameSink{ref, deliver_frames};
    nb::object capsule =
        nb::steal(PyCapsule_New(sink, korvex::net::kFrameSinkCapsule, [](PyObject* c) {
            auto* s = static_cast<KorvexFrameSink*>(
                PyCapsule_GetPointer(c, korvex::net::kFrameSinkCapsule));
            Py_XDECREF(static_cast<PyObject*>(s->context));
            delete s;
        }));
    if (!capsule.is_valid()) {
        Py_DECREF(ref);
        delete sink;
        throw nb::python_error();
    }
    session.attr("_set_frame_sink")(capsule);
}

// Registers every stored subscription again, lists in the fixed kind order, entries in list
// order. Each list is walked over a copy, so the application may change it meanwhile.
void replay(nb::handle self) {
    const std::string userid = kp::userid(self);
    for (std::size_t k = 0; k < kq::kKinds.size(); ++k) {
        const kq::KindSpec& kind = kq::kKinds[k];
        nb::object entries = nb::steal(PySequence_List(get(self, names.subscribes[k]).ptr()));
        if (!entries.is_valid()) throw nb::python_error();
        for (nb::handle entry : entries) {
            const std::string id(kp::utf8(entry, "productid"));
            const std::string pk(1, korvex::text::product_kind(id));
            std::string frame;
            if (kind.x_code && kq::is_x_product(id)) {
                nb::object function = nb::getattr(names.common, "function");
                frame = kw::quote::joined(userid, kq::kRegItem,
                                          {kp::utf8(function), kind.x_code, pk, id});
            } else {
                frame = kw::quote::data(userid, kq::kRegItem, kind.request_code, pk, id);
            }
            kp::send_frame(self, frame);
        }
    }
}

// ---- Snapshot queries and subscriptions ---------------------------------------------------

enum Kind { k020, k021, k022, k023, k060, k080, k082 };

// A request frame of `kind` for `id`: the X form for an X product of a kind that has one.
std::string request_frame(const std::string& userid, char head, const kq::KindSpec& kind,
                          bool x_form, const std::string& pk, const std::string& id) {
    if (x_form) {
        nb::object function = nb::getattr(names.common, "function");
        return kw::quote::joined(userid, head, {kp::utf8(function), kind.x_code, pk, id});
    }
    return kw::quote::data(userid, head, kind.request_code, pk, id);
}

// Ids with a field separator or another control character cannot be sent.
std::string request_id(nb::handle value, const char* what) {
    std::string id(kp::utf8(value, what));
    for (unsigned char c : id)
        if (c < 0x20) {
            PyErr_Format(PyExc_ValueError, "%s holds a control character", what);
            throw nb::python_error();
        }
    return id;
}

std::string text_of(nb::handle value) {
    nb::object s = nb::steal(PyObject_Str(value.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return std::string(kp::utf8(s));
}

nb::object error_text(const char* name) {
    return kp::module_name(kTable, "Error").attr(name);
}

struct QueryRow {
    const char* name;
    const char* doc;
    Kind kind;
    const char* tag;
    const char* answer_word;
    bool empty_is_ok;  // an empty answer is a success without data
};

const QueryRow kQueries[] = {
    {"query_tick_data_trade", "查詢最後成交價量", k020, "query_tickdatatrade", " end response",
     false},
    {"query_tick_data_high_low", "查詢最高(低)價", k021, "query_tickdatahighlow", " response",
     false},
    {"query_tick_data_before_trade", "查詢最後盤前成交價量", k022, "query_tickdatabeforetrade",
     " response", false},
    {"query_tick_data_open", "查詢開盤價", k023, "query_tickdataopen", " response", false},
    {"query_index_data", "查詢現貨成交價", k060, "query_indexdata", " response", false},
    {"query_tick_data_bid_offer", "查詢最後五檔", k080, "query_tickdatabidoffer", " response",
     true},
    {"query_tick_data_before_bid_offer", "查詢最後盤前五檔", k082, "query_tickdatabeforebidoffer",
     " response", false},
};

// Queries of one kind share its reply queue, so they run one at a time.
std::mutex query_locks[kq::kKindCount];

// Empties a reply queue, so an answer left over from an earlier query is never taken.
void drain(nb::handle queue) {
    nb::object empty = nb::module_::import_("queue").attr("Empty");
    for (;;) {
        try {
            queue.attr("get_nowait")();
        } catch (nb::python_error& e) {
            if (e.matches(empty)) return;
            throw;
        }
    }
}

nb::object query(nb::handle self, const QueryRow& row, nb::handle productid) {
    const kq::KindSpec& kind = kq::kKinds[row.kind];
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
            kp::log(self, tag + " productid" + text_of(productid) + " begin");
            const int up = PyObject_IsTrue(get(get(self, names.linkwell), names.connected).ptr());
            if (up < 0) throw nb::python_error();
            if (!up) {
                nb::object text = error_text("MSG014");
                kp::report(self, text);
                return result(false, text, nb::none());
            }
            const std::string id = request_id(productid, "productid");
            const std::string pk(1, korvex::text::product_kind(id));
            const bool x_form = kind.x_code && kq::is_x_product(id);
            const std::string frame =
                request_frame(kp::userid(self), kq::kHeadQuery, kind, x_form, pk, id);
            nb::object queue = get(self, names.queue[row.kind]);
            nb::object timeout = nb::getattr(self, "timeoutinterval");

            std::unique_lock lock(query_locks[row.kind], std::defer_lock);
            {
                nb::gil_scoped_release unlocked;
                lock.lock();
            }
            drain(queue);
            kp::send_frame(self, frame);
            nb::object item;
            try {
                item = queue.attr("get")("timeout"_a = timeout);
            } catch (nb::python_error& e) {
                if (!e.matches(nb::module_::import_("queue").attr("Empty"))) throw;
                timed_out = true;
            }
            lock.unlock();
            if (timed_out) return nb::object();
            kp::log(self, tag + " productid" + id + row.answer_word + text_of(item));
            if (!item.is_none() || row.empty_is_ok) return result(true, nb::str(""), item);
            return result(false, nb::str("查無資料"), nb::none());
        } catch (nb::python_error& e) {
            nb::object failure = nb::borrow(e.value());
            const std::string text = tag + " -Exception " + text_of(failure);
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

const SubscribeRow kSubscribes[] = {
    {"subscribe_trade_bid_offer",
     "註冊成交.賣賣價量",
     true,
     false,
     true,
     k020,
     {k020, k080, k022, k082},
     "subscribe_tradebidoffer productid",
     " finished",
     "subscribe_tradebidoffer -Exception ",
     "註冊發生失敗 "},
    {"unsubscribe_trade_bid_offer",
     "反註冊成交.賣賣價量",
     false,
     false,
     true,
     -1,
     {k020, k080, k022, k082},
     "unsubscribe_tradebidoffer productid",
     " finished",
     "unsubscribe_tradebidoffer -Exception ",
     "反註冊發生錯誤 "},
    {"subscribe_high_low",
     "註冊最高最低價",
     true,
     false,
     true,
     k021,
     {k021},
     "subscribe_highlow productid",
     " finished",
     "subscribe_highlow -Exception ",
     "註冊發生失敗 "},
    {"unsubscribe_high_low",
     "反註冊最高最低價",
     false,
     false,
     true,
     -1,
     {k021},
     "unsubscribe_highlow productid",
     " finished",
     "unsubscribe_highlow -Exception ",
     "反註冊發生失敗 "},
    {"subscribe_open",
     "註冊開盤價",
     true,
     false,
     false,
     k023,
     {k023},
     "subscribe_open productid",
     " finished",
     "subscribe_open -Exception ",
     "註冊發生失敗 "},
    {"unsubscribe_open",
     "反註冊開盤價",
     false,
     false,
     false,
     -1,
     {k023},
     "unsubscribe_open productid",
     " finished",
     "unsubscribe_open -Exception ",
     "反註冊發生失敗 "},
    {"subscribe_index_data",
     "註冊現貨價",
     true,
     true,
     true,
     k060,
     {k060},
     "subscribe_indexdata kind",
     " fineshed",
     "subscribe_indexdata -Exception ",
     "註冊發生失敗 "},
    {"unsubscribe_index_data",
     "反註冊現貨價",
     false,
     true,
     true,
     -1,
     {k060},
     "unsubscribe_indexdata kind",
     " fineshed",
     "unsubscribe__indexdata -Exception ",
     "反註冊發生失敗 "},
};

nb::object subscribe(nb::handle self, const SubscribeRow& row, nb::handle kind_arg,
                     nb::handle productid) {
    try {
        if (!kp::enabled(self)) return kp::not_enabled(self, kTable);
        const std::string label = row.index_pair
                                      ? row.tag + text_of(kind_arg) + " index" + text_of(productid)
                                      : row.tag + text_of(productid);
        kp::log(self, label + " begin");
        if (row.capacity >= 0) {
            nb::object held = nb::int_(nb::len(get(self, names.subscribes[row.capacity])));
            nb::object most =
                nb::getattr(nb::getattr(self, "_usersettings"), "pelqiun_max_reg_counts");
            int full = PyObject_RichCompareBool(held.ptr(), most.ptr(), Py_GE);
            if (full < 0) throw nb::python_error();
            if (full) {
                nb::object text = error_text("MSG013");
                kp::report(self, text);
                return nb::make_tuple(false, text);
            }
        }
        const std::string id = request_id(productid, row.index_pair ? "index" : "productid");
        const std::string pk = row.index_pair ? std::string(kp::utf8(kind_arg, "kind"))
                                              : std::string(1, korvex::text::product_kind(id));
        const bool x_form = row.x_test && kq::is_x_product(id);
        const std::string userid = kp::userid(self);
        const char head = row.reg ? kq::kRegItem : kq::kUnregItem;
        for (Kind k : row.kinds) {
            const kq::KindSpec& kind = kq::kKinds[k];
            if (x_form && !kind.x_code) continue;
            kp::send_frame(self, request_frame(userid, head, kind, x_form, pk, id));
        }
        for (Kind k : row.kinds) {
            nb::object list = get(self, names.subscribes[k]);
            const int present = PySequence_Contains(list.ptr(), productid.ptr());
            if (present < 0) throw nb::python_error();
            if (row.reg && !present) list.attr("append")(productid);
            if (!row.reg && present) list.attr("remove")(productid);
        }
        kp::log(self, label + row.end_word);
        return nb::make_tuple(true, "");
    } catch (nb::python_error& e) {
        const std::string m = text_of(e.value());
        kp::report(self, row.failure_line + m);
        kp::log(self, row.failure_line + m);
        return nb::make_tuple(false, row.failure_text + m);
    }
}

void add_requests(nb::dict ns);

// Adds a method `name` to the class namespace `ns`; `params` follow the instance.
void def(nb::dict ns, const char* name, std::vector<kp::Param> params, const char* doc,
         kp::FunctionBody body) {
    ns[name] = kp::make_method(nb::str(kModule), std::string("Pelquin.") + name, std::move(params),
                               doc, std::move(body));
}

// A method of the instance alone.
template <class Fn>
void def0(nb::dict ns, const char* name, const char* doc, Fn fn) {
    def(ns, name, {}, doc, [fn](std::vector<nb::object>& a) -> nb::object {
        if constexpr (std::is_void_v<decltype(fn(a[0]))>) {
            fn(a[0]);
            return nb::none();
        } else {
            return fn(a[0]);
        }
    });
}

// A method of the instance and one argument named `arg`.
template <class Fn>
void def1(nb::dict ns, const char* name, const char* arg, const char* doc, Fn fn) {
    def(ns, name, {{arg, {}}}, doc, [fn](std::vector<nb::object>& a) -> nb::object {
        if constexpr (std::is_void_v<decltype(fn(a[0], a[1]))>) {
            fn(a[0], a[1]);
            return nb::none();
        } else {
            return fn(a[0], a[1]);
        }
    });
}

// "I020" for kind 020.
std::string code_name(const kq::KindSpec& k) {
    std::string name(1, 'I');
    name += k.key;
    return name;
}

void add_requests(nb::dict ns) {
    for (const QueryRow& row : kQueries)
        def1(ns, row.name, "productid", row.doc,
             [&row](nb::handle self, nb::handle id) { return query(self, row, id); });
    for (const SubscribeRow& row : kSubscribes) {
        if (row.index_pair)
            def(ns, row.name, {{"kind", {}}, {"index", {}}}, row.doc,
                [&row](std::vector<nb::object>& a) { return subscribe(a[0], row, a[1], a[2]); });
        else
            def1(ns, row.name, "productid", row.doc, [&row](nb::handle self, nb::handle id) {
                return subscribe(self, row, nb::none(), id);
            });
    }
}

void make_format(nb::module_ m) {
    nb::dict attrs;
    for (const kq::KindSpec& k : kq::kKinds) {
        nb::object codes = nb::steal(PySet_New(nullptr));
        for (const char* r : k.replies)
            if (r) PySet_Add(codes.ptr(), nb::str(r).ptr());
        attrs[(code_name(k) + "_HEAD").c_str()] = codes;
    }
    for (const kq::KindSpec& k : kq::kKinds) attrs[code_name(k).c_str()] = nb::str(k.request_code);
    for (const char* x : {"X010", "X020", "X021", "X060", "X080"}) attrs[x] = nb::str(x);
    attrs["__doc__"] = nb::none();
    kp::make_namespace_class(m, "Format", attrs);
}

const char* kCallbacks[][2] = {
    {"on_error", "Optional[Callable[[Any, Any], None]]"},
    {"on_connected", "Optional[Callable[[Any, Any], None]]"},
    {"on_disonnected", "Optional[Callable[[Any, Any], None]]"},
    {"on_tick_data_trade", "Optional[Callable[[Any, DTickDataTrade], None]]"},
    {"on_tick_data_high_low", "Optional[Callable[[Any, DTickDataHighLow], None]]"},
    {"on_index_data", "Optional[Callable[[Any, DIndexData], None]]"},
    {"on_tick_data_bid_offer", "Optional[Callable[[Any, DTickDataBidOffer], None]]"},
    {"on_tick_data_before_trade", "Optional[Callable[[Any, DTickDataBeforeTrade], None]]"},
    {"on_tick_data_before_bid_offer", "Optional[Callable[[Any, DTickDataBeforeBidOffer], None]]"},
    {"on_tick_data_open", "Optional[Callable[[Any, DTickDataOpen], None]]"},
};

void make_pelquin(nb::module_ m) {
    const kp::QuoteClientTable& t = kTable;
    nb::dict ns, annotations;
    for (const auto& [name, type] : kCallbacks) {
        ns[name] = nb::none();
        annotations[name] = nb::str(type);
    }
    ns["__annotations__"] = annotations;
    ns["__doc__"] = nb::none();
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "Pelquin";

    def0(ns, "__init__", "", [&t](nb::handle self) { kp::init_client(self, t); });
    def0(ns, "start", "", [&t](nb::handle self) { kp::start(self, t); });
    def0(ns, "_connect", "", [](nb::handle self) { kp::connect(self); });
    def0(ns, "get_current_server", "目前連結主機IP 和 PORT",
         [&t](nb::handle self) { return kp::get_current_server(self, t); });
    def0(ns, "get_server_list", "透過可連結主機",
         [&t](nb::handle self) { return kp::get_server_list(self, t); });
    def1(ns, "set_sever_by_name", "servername", "透過主機名稱連結主機",
         [&t](nb::handle self, nb::handle name) { return kp::set_server_by_name(self, t, name); });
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
        def0(ns, g.name, g.doc,
             [&g](nb::handle self) { return kp::get_subscribes(self, g.list, g.tag); });
    add_requests(ns);
    def1(ns, "_linkwell_on_message", "message", "", &on_message);
    def1(ns, "_linkwell_on_connected", "error", "",
         [&t](nb::handle self, nb::handle error) { kp::on_connected(self, t, error); });
    def1(ns, "_linkwell_on_disconnected", "error", "", &kp::on_disconnected);
    def1(ns, "_linkwell_on_alive", "error", "", &kp::on_alive);
    def1(ns, "_linkwell_on_error", "error", "", &kp::on_error);
    // _callback(callback, *args): the one method with a variable argument list.
    nb::object callback = nb::cpp_function(
        [](nb::handle self, nb::handle fn, nb::args args) { kp::guarded_callback(self, fn, args); },
        nb::name("_callback"));
    ns["_callback"] = nb::steal(PyInstanceMethod_New(callback.ptr()));
    def0(ns, "close", "關閉物件", [&t](nb::handle self) { kp::close(self, t); });

    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    m.attr("Pelquin") = type("Pelquin", nb::make_tuple(), ns);
}

}  // namespace

NB_MODULE(pelquin, m) {
    m.doc() = "內期行情\n   註冊接收即時和查詢\n";
    m.attr("Tuple") = nb::module_::import_("typing").attr("Tuple");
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
