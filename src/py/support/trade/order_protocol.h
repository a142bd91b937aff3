// What the two order protocol modules (domestic and foreign) share: the order book of five
// dictionaries holding one live record per order under every key it has acquired, the sequence
// counter, request encoding and sending, the steps of the two report handlers and the module
// body. A protocol module is an OrderProtocolTable (its field lists, record classes and
// constants) plus its rules: the core functions that say what a report changes, behind a Rule.
// Everything here needs the interpreter lock and holds it throughout, which makes each
// operation atomic against the other thread.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trade/order_rules.h"
#include "core/trade/request_frame.h"
#include "core/trade/sequence.h"
#include "py/support/fast/native_entry.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/reexport.h"
#include "py/support/interp/signature.h"
#include "py/support/records/report_record.h"
#include "py/support/trade/book_ops.h"
#include "py/support/trade/pending_amendments.h"

namespace korvex::py {

namespace nb = nanobind;

// The protocol object's method and attribute names that the trading client calls and
// applications read, odd capitals included: published spellings, keep.
namespace protocol_name {
inline constexpr const char order_send[] = "order_send";
inline constexpr const char parse_reply[] = "parse_reply";
inline constexpr const char parse_match[] = "parse_match";
inline constexpr const char seq_data[] = "_SeqData";
inline constexpr const char new_seq_data[] = "_NewSeqData";
inline constexpr const char orderno_data[] = "_ordernoData";
inline constexpr const char match_data[] = "_matchData";
inline constexpr const char networkid_data[] = "_NetWorkidData";
inline constexpr const char order_serial[] = "_order_current_serial";
inline constexpr const char beginseq[] = "_beginseq";
}  // namespace protocol_name

struct OrderBook {
    nb::dict seq_data, new_seq_data, orderno_data, match_data, networkid_data;
    trade::SequenceCounter counter;
    PendingAmendments pending;  // what amendments not yet answered wrote into their orders
};

// Interned record field names the shared steps and the rules read and write.
// clang-format off
#define KORVEX_BOOK_NAMES(X)                                                                  \
    X(seq) X(orderno) X(exectype) X(note) X(ordertype) X(ordercondition) X(price)            \
    X(orderstatus) X(statuscode) X(mdate) X(rawstatus) X(matchqty) X(delqty) X(nomatchqty)  \
    X(ae) X(odrmedia) X(order_src) X(tradedate) X(op) X(aeflag) X(loginid) X(orderqty)      \
    X(ordertime) X(networkid)
// clang-format on
struct BookNames {
#define KORVEX_BOOK_NAME(n) PyObject* n = nullptr;
    KORVEX_BOOK_NAMES(KORVEX_BOOK_NAME)
#undef KORVEX_BOOK_NAME
};
const BookNames& book_names();

// ---- the table a protocol module fills -------------------------------------------------------

// A record field set from a report: from the report field of the same name, or of `from`;
// trimmed when `strip`.
struct FieldCopy {
    FieldCopy(const char* name) : to(name) {}  // NOLINT: a bare name copies that field
    FieldCopy(const char* name, const char* source) : to(name), from(source) {}
    const char* to;
    const char* from = nullptr;
    bool strip = false;
};
inline FieldCopy trimmed(const char* name) {
    FieldCopy c(name);
    c.strip = true;
    return c;
}
using FieldCopies = std::vector<FieldCopy>;

// One received report as its handler sees it: values by position, and quantities read with
// the report's name in the error.
struct ReportValues {
    std::span<const nb::object> v;
    const char* owner;                 // the report class, e.g. "Response300"
    std::span<PyObject* const> names;  // field names by position, interned
    nb::handle operator[](std::size_t i) const { return v[i]; }
    std::int64_t quantity(std::size_t i) const { return py::quantity(owner, names[i], v[i]); }
};

// A protocol's rules for one report: what it changes on `kept`, the book's record, read before
// anything is written to it; or, when `kept` is null, the values of a record made for an order
// the book lacks. The change's markers and then the table's `marker` are appended to rawstatus.
using Rule = Result<trade::OrderChange> (*)(nb::handle kept, const ReportValues& r,
                                            std::string_view exectype);

// A report class bound inside the protocol class.
struct ReportClass {
    const char* name{};                     // e.g. "Response300"
    std::span<const ReportField> fields{};  // by position
    ReportInput input{};
};

// The order report ("reply"): applied to the book's record found by sequence text, else by
// order number, or to a new record filed under its keys.
struct OrderReportTable {
    ReportClass record{};
    const char* key = nullptr;            // field holding the sequence text; else `seq`, trimmed
    const char* networkid = "networkid";  // field whose network id a new order is filed under
    Rule rules{};
    FieldCopies changed{};        // a kept record takes these from a report confirming a change
    FieldCopies kept{};           // a kept record takes these after its rules
    bool kept_takes_seq = false;  // a kept record takes the handler's `seq`
    FieldCopies opened{};         // a new record's own fields
    FieldCopies both{};           // every record takes these last
};

// The match report: one fill, made into a match record and applied to its order's record.
struct MatchReportTable {
    ReportClass record{};
    Rule rules{};
    FieldCopies match{};   // the match record's fields
    FieldCopies kept{};    // a kept record takes these after the common ones
    FieldCopies opened{};  // a new record's own fields
};

using Constant = std::pair<const char*, std::string_view>;

// A request field holding a price: its text must be a finite number. Checked on new orders and
// price changes, and with `every_request` also on cancellations and reductions, which otherwise
// repeat the kept order's price.
struct PriceField {
    const char* name;
    bool every_request = false;
};

// One protocol: its request, record classes, rules and the differences in how it books.
struct OrderProtocolTable {
    const char* class_name{};               // also the qualname prefix of the static encoders
    std::vector<const char*> imports{};     // modules whose names this module re-exports, in order
    std::span<const Constant> constants{};  // class constants between the status and request kinds
    // Requests.
    const char* request_record{};                   // e.g. "Send200"
    std::span<const char* const> request_fields{};  // request field names in wire order
    std::size_t oridata = 0, signdata = 0;          // fields the signed text leaves out
    std::vector<std::pair<const char*, const char*>> numbers{};  // fields at 0, declared type
    std::vector<const char*> quantity_fields{};  // request fields holding a number of lots
    std::vector<PriceField> price_fields{};
    std::string_view function_code{};
    // The order book.
    const char* order_reply{};  // record classes of the order book, from the imports
    const char* match_reply{};
    std::vector<const char*> booked{};  // request fields a new order's record copies
    void (*on_book)(nb::handle rec, nb::handle request) = nullptr;  // its own further fields
    std::string_view reduce_code{};     // status code while a reduction is pending
    bool empty_orderno_is_key = false;  // an amendment quoting an empty order number is looked up
    std::string_view marker{};          // appended to rawstatus by every applied report
    OrderReportTable reply{};
    MatchReportTable match{};
};

// ---- the table made ready -------------------------------------------------------------------

// FieldCopy resolved: the record field, interned, and the report position it reads.
struct FieldSet {
    PyObject* name;
    std::size_t pos;
    bool strip;
};
using FieldSets = std::vector<FieldSet>;

struct LoadedReport {
    std::vector<PyObject*> names;  // by position
    std::size_t exectype, orderno, networkid;
    ReportValues values(std::span<const nb::object> v, const char* owner) const {
        return {v, owner, names};
    }
};

// A table with its names interned, field names resolved to positions and the objects it names
// read from the module. Made once per module and kept for the life of the process.
struct OrderProtocol {
    const OrderProtocolTable* t = nullptr;
    std::vector<PyObject*> request_names;  // request_fields, interned
    // Positions in request_fields.
    std::size_t exectype = 0;
    std::vector<std::size_t> quantities;  // quantity_fields
    struct Price {
        std::size_t index;
        bool every_request;
    };
    std::vector<Price> prices;           // price_fields
    std::vector<std::size_t> booked;     // booked
    std::array<std::size_t, 3> sources;  // ae, odrmedia, order_src: booked too
    std::array<std::size_t, 4> logins;   // op, aeflag, loginid, note: booked too
    std::string bytes_qualname, str_qualname;
    std::string function;  // request function code: "200"
    // The order book's record classes: their names, looked up in the protocol module's
    // namespace at each use, as its own code would name them.
    PyObject* names = nullptr;
    PyObject* order_reply = nullptr;
    PyObject* match_reply = nullptr;
    PyObject* reduce_code = nullptr;
    PyObject* marker = nullptr;  // the table's marker as text; null when it has none
    struct Reply : LoadedReport {
        std::optional<std::size_t> key;
        std::size_t orderstatus, statuscode;
        FieldSets changed, kept, opened, both;
    } reply;
    struct Match : LoadedReport {
        std::size_t execid, tradedate;
        FieldSets match, kept, opened;
    } match;
};

// Reads `t` against `module`, after the imports; the result lives as long as the process.
const OrderProtocol& load_order_protocol(nb::handle module, const OrderProtocolTable& t);

// ---- requests ---------------------------------------------------------------------------------

// The `(obj)` / `(anything, obj)` encoders, static methods of the protocol class.
nb::bytes convert_to_bytes(const OrderProtocol& p, nb::args args, nb::kwargs kwargs);
nb::str convert_to_str(const OrderProtocol& p, nb::args args, nb::kwargs kwargs);

// What sending a request gives: its sequence number (text) and its frame.
struct SentRequest {
    nb::object seq;
    trade::RequestFrame frame;
};

// A request read and checked, with its frame's body and, for a new order, its record (every
// field but `seq`): all of sending it that needs neither its number nor the book.
struct PreparedRequest {
    enum class Kind { kNewOrder, kCancel, kChange, kReduce, kOther };
    nb::handle request;
    Kind kind = Kind::kOther;
    std::string body;
    nb::object record;  // a new order's, filed once it is numbered and framed
};

// Numbers the request, builds its frame and only then books it, so a request that cannot be
// framed leaves no pending order behind. A field holding a control character, a price that is
// not a number, a quantity that is not a whole number within trade::kMaxRequestLots or a body
// too long for its frame (naming the field to blame, core/wire/too_long.h; all before a number
// is drawn, by prepare_request), or a number that no longer fits the header field, is refused
// with ValueError; an amendment of an order the book lacks with KeyError.
SentRequest send_request(const OrderProtocol& p, OrderBook& b, nb::handle request);
PreparedRequest prepare_request(const OrderProtocol& p, nb::handle request);
SentRequest send_prepared(const OrderProtocol& p, OrderBook& b, const PreparedRequest& r);
// order_send: (seq, msg, plain), the frame as written and as built.
nb::tuple send_order(const OrderProtocol& p, OrderBook& b, nb::handle request);

// order_send of a protocol class as its native entry (native_entry.h), for the trading clients,
// in its two steps: `prepare` runs whatever send_request does before it numbers (reading the
// request, and making a new order's record, may run interpreter code: a record's setter or an
// application's own class), `send` the rest, which runs no interpreter code of the package's own
// (the client's write lock is held then). Each gives 0 with `out` filled, or -1 with the
// interpreter's error set. Taken only where obj.order_send gives the class's own method.
inline constexpr const char* kNativeOrderSend = "_native_order_send";
struct NativeOrderSend {
    int (*prepare)(PyObject* protocol, PyObject* request, PreparedRequest* out) noexcept;
    int (*send)(PyObject* protocol, const PreparedRequest* request, SentRequest* out) noexcept;
};

// ---- reports ----------------------------------------------------------------------------------

// Applies an order report to the book; returns the order's record. The order is found by its
// sequence text (the table's `key` field, else `seq` trimmed), else by its order number. A kept
// record is read by the rules first, then takes `changed` (on a confirmed change), `kept`, `seq`
// if the table says so, and the change; a new-order report files it under its network id and
// order number. An order the book lacks gets a new record with `opened`, `seq` and the change,
// filed under each key it has. Either record then takes `both` and the time stamp. Last, when
// the sequence text names an amendment of the kept order waiting for its answer, an error
// report refuses it (what it wrote goes back) and any other report takes it.
nb::object parse_reply(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq);
// Applies one fill; returns (order record, match record), or None for a fill already applied.
// The match record takes `match`. The order is found by `seq` trimmed, else by order number; a
// kept record is read by the rules first, then takes the order number, trade date, `seq` when
// it has none, the time stamp, network id, `kept` and the change. An order the book lacks gets
// a new record with `opened`, `seq`, the time stamp and the change, filed under each key. A
// fill is remembered as seen only once it has been applied, and an empty execution id is never
// taken as a repeat.
nb::object parse_match(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq);

// Marks the record of the request numbered `seq` as refused by the server (an amendment's
// written fields go back); None when the number is empty or the book holds no such request.
nb::object reject(OrderBook& b, nb::handle returncode, nb::handle message, nb::handle seq);

// ---- class ------------------------------------------------------------------------------------

// The status, request kind and source constants on the class; `between` goes after the status
// codes and before the request kinds.
void add_order_constants(nb::handle cls, std::span<const Constant> between);

// The request record `name` inside `cls` (after the constants): every field text and empty,
// except `numbers` (name and declared type) at 0 and the source fields, id and aeflag at their
// defaults.
void add_request_record(nb::handle cls, const char* name, std::span<const char* const> fields,
                        std::span<const std::pair<const char*, const char*>> numbers);

// Runs `step`, giving 0, or -1 with the interpreter's error set from what it threw.
template <class Step>
int native_step(PyObject* protocol, Step step) noexcept {
    if (!nb::inst_ready(protocol)) {
        PyErr_SetString(PyExc_TypeError, "the order protocol object is not initialized");
        return -1;
    }
    try {
        step();
        return 0;
    } catch (...) {
        set_error_from_exception();
    }
    return -1;
}

template <typename Book>
struct NativeSendOf {
    static inline const OrderProtocol* protocol = nullptr;
    static int prepare(PyObject* self, PyObject* request, PreparedRequest* out) noexcept {
        return native_step(self, [&] { *out = prepare_request(*protocol, request); });
    }
    static int send(PyObject* self, const PreparedRequest* request, SentRequest* out) noexcept {
        return native_step(
            self, [&] { *out = send_prepared(*protocol, *nb::inst_ptr<Book>(self), *request); });
    }
    static inline const NativeOrderSend entry{&prepare, &send};
};

// Defines the protocol class's constructor and methods: order_send, the two report handlers,
// parse_error, the static encoders, getseq and the book's attributes.
template <typename Book, typename Reply, typename Match>
void bind_order_protocol(nb::class_<Book>& cls, const OrderProtocol& p) {
    const OrderProtocol* proto = &p;
    NativeSendOf<Book>::protocol = proto;
    cls.def(nb::init<>())
        .def(
            protocol_name::order_send,
            [proto](Book& b, nb::handle obj) { return send_order(*proto, b, obj); }, nb::arg("obj"))
        .def(
            protocol_name::parse_reply,
            [proto](Book& b, const Reply& r, nb::handle seq) {
                return parse_reply(*proto, b, r.v, seq);
            },
            nb::arg("obj"), nb::arg("seq"))
        .def(
            protocol_name::parse_match,
            [proto](Book& b, const Match& r, nb::handle seq) {
                return parse_match(*proto, b, r.v, seq);
            },
            nb::arg("obj"), nb::arg("seq"))
        .def(
            "parse_error",
            [](Book& b, nb::handle returncode, nb::handle message, nb::handle seq) {
                return reject(b, returncode, message, seq);
            },
            nb::arg("returncode"), nb::arg("message"), nb::arg("seq"))
        .def_static("convert_to_bytes",
                    [proto](nb::args args, nb::kwargs kwargs) {
                        return convert_to_bytes(*proto, args, kwargs);
                    })
        .def_static("convert_to_str",
                    [proto](nb::args args, nb::kwargs kwargs) {
                        return convert_to_str(*proto, args, kwargs);
                    })
        .def("getseq", [](Book& b) { return b.counter.next(); })
        .def_ro(protocol_name::seq_data, &Book::seq_data)
        .def_ro(protocol_name::new_seq_data, &Book::new_seq_data)
        .def_ro(protocol_name::orderno_data, &Book::orderno_data)
        .def_ro(protocol_name::match_data, &Book::match_data)
        .def_ro(protocol_name::networkid_data, &Book::networkid_data)
        .def_prop_rw(
            protocol_name::order_serial, [](Book& b) { return b.counter.value(); },
            [](Book& b, std::int64_t v) { b.counter.set_value(v); })
        .def_prop_rw(
            protocol_name::beginseq, [](Book& b) { return b.counter.prefix(); },
            [](Book& b, std::string prefix) { b.counter.set_prefix(std::move(prefix)); });
    // Nested classes are named through the protocol class ("Ravik.Send200").
    const OrderProtocolTable& t = *p.t;
    const std::string nested = std::string(t.class_name) + ".";
    const std::vector<Param> request = {{"obj", nested + t.request_record}};
    const std::string reply = std::string("Optional[") + t.order_reply + "]";
    auto report = [&](const ReportClass& record, const std::string& result) {
        return signature_text({{"obj", nested + record.name}, {"seq", "str"}}, true, result);
    };
    sign_methods(
        cls,
        {{"__init__", "(self)"},
         {protocol_name::order_send, signature_text(request, true, "Tuple[str, bytes, bytes]")},
         {protocol_name::parse_reply, report(t.reply.record, reply)},
         {protocol_name::parse_match,
          report(t.match.record,
                 std::string("Optional[Tuple[") + t.order_reply + ", " + t.match_reply + "]]")},
         {"parse_error",
          signature_text({{"returncode", "str"}, {"message", "Any"}, {"seq", "str"}}, true, reply)},
         {"convert_to_bytes", signature_text(request, true, "bytes")},
         {"convert_to_str", signature_text(request, true, "str")},
         {"getseq", "(self) -> str"}});
    offer_native_entry(cls, kNativeOrderSend, protocol_name::order_send, NativeSendOf<Book>::entry);
}

// The module body: re-exports the imports, then defines the protocol class `Book` with its
// constants, request record, the report classes `Reply` and `Match` and its methods.
template <typename Book, typename Reply, typename Match>
void make_order_protocol(nb::module_ m, const OrderProtocolTable& t) {
    for (const char* name : t.imports) import_all(m, name);
    const OrderProtocol& p = load_order_protocol(m, t);
    nb::object common = nb::getattr(m, "Common");
    auto cls = nb::class_<Book>(m, t.class_name, nb::dynamic_attr());
    add_order_constants(cls, t.constants);
    add_request_record(cls, t.request_record, t.request_fields, t.numbers);
    bind_report<Reply::size>(cls, t.reply.record.name, "回報資料", t.reply.record.fields,
                             t.reply.record.input, common.attr("parse_float"),
                             common.attr("parse_number"));
    bind_report<Match::size>(cls, t.match.record.name, "成回", t.match.record.fields,
                             t.match.record.input, common.attr("parse_float"),
                             common.attr("parse_number"));
    bind_order_protocol<Book, Reply, Match>(cls, p);
}

}  // namespace korvex::py
