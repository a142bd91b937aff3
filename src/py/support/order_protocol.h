// What the two order protocol objects (domestic and foreign) share: the order book of five
// dictionaries holding one live record per order under every key it has acquired, the sequence
// counter, request encoding and sending, and the common steps of the report handlers. Each
// protocol keeps its own field lists, record classes and rules, described by an OrderProtocol.
// Everything here needs the interpreter lock and holds it throughout, which makes each
// operation atomic against the other thread.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trade/order_rules.h"
#include "core/trade/sequence.h"
#include "py/support/record_ops.h"
#include "py/support/signature.h"

namespace korvex::py {

namespace nb = nanobind;

struct OrderBook {
    nb::dict seq_data, new_seq_data, orderno_data, match_data, networkid_data;
    trade::SequenceCounter counter;
};

// Status texts, codes and markers as interpreter texts, made on first use and kept for the life
// of the process. Status texts and codes are indexed by trade::Status.
inline constexpr int kStatusCount = static_cast<int>(trade::Status::MatchedPart) + 1;
struct BookTexts {
    PyObject* status_text[kStatusCount]{};
    PyObject* status_code[kStatusCount]{};
    PyObject *ordering, *ordering_cancel, *ordering_del, *ordering_change;
    PyObject *start_code, *cancel_code, *del_code, *change_code, *rejected_code, *rejected_prefix;
    PyObject *sent_marker, *empty;
};
const BookTexts& book_texts();

// Interned record field names the shared steps read and write.
// clang-format off
#define KORVEX_BOOK_NAMES(X)                                                                  \
    X(seq) X(orderno) X(exectype) X(note) X(ordertype) X(ordercondition) X(price)            \
    X(orderstatus) X(statuscode) X(mdate) X(rawstatus) X(matchqty) X(delqty) X(nomatchqty)  \
    X(ae) X(odrmedia) X(order_src) X(tradedate) X(op) X(aeflag) X(loginid)
// clang-format on
struct BookNames {
#define KORVEX_BOOK_NAME(n) PyObject* n = nullptr;
    KORVEX_BOOK_NAMES(KORVEX_BOOK_NAME)
#undef KORVEX_BOOK_NAME
};
const BookNames& book_names();

// One protocol: its request, record classes and the differences in how it books requests.
struct OrderProtocol {
    const char* class_name = "";                   // qualname prefix of the static encoders
    std::span<const char* const> request_fields;   // request field names in wire order
    std::size_t oridata = 0, signdata = 0;         // fields the signed text leaves out
    std::span<const char* const> quantity_fields;  // request fields holding a number of lots
    // Made by load():
    std::vector<PyObject*> request_names;   // request_fields, interned
    std::vector<PyObject*> quantity_names;  // quantity_fields, interned
    std::string bytes_qualname, str_qualname;
    PyObject* function = nullptr;     // request function code as text
    PyObject* order_reply = nullptr;  // record classes of the order book
    PyObject* match_reply = nullptr;
    PyObject* service_msg = nullptr;  // ServiceSpec.msg: frames a request
    // Status code while a reduction is pending; set after load().
    PyObject* reduce_code = nullptr;
    // Whether an amendment quoting an empty order number is looked up like any other number.
    bool empty_orderno_is_key = false;
    // Books a new order's record under `seq` in seq_data.
    void (*book_new_order)(OrderBook&, nb::handle request, const nb::str& seq) = nullptr;

    // Interns the request names and reads the record classes and ServiceSpec from `module`.
    void load(nb::handle module, const char* order_reply_name, const char* match_reply_name,
              std::string_view function_code);
};

// ---- requests ---------------------------------------------------------------------------------

// The `(obj)` / `(anything, obj)` encoders, static methods of the protocol class.
nb::bytes convert_to_bytes(const OrderProtocol& p, nb::args args, nb::kwargs kwargs);
nb::str convert_to_str(const OrderProtocol& p, nb::args args, nb::kwargs kwargs);

// Numbers the request, builds its frame and only then books it, so a request that cannot be
// framed leaves no pending order behind. A field holding a control character, a quantity that
// is not a whole number (both before a number is drawn), or a number that no longer fits the
// header field, is refused with ValueError; an amendment of an order the book lacks with
// KeyError. Returns (seq, msg, plain).
nb::tuple send_order(const OrderProtocol& p, OrderBook& b, nb::handle request);

// ---- reports ----------------------------------------------------------------------------------

// The book's record for a sequence text, else for the order number. An empty text finds nothing.
nb::handle find_order(const OrderBook& b, nb::handle key, nb::handle orderno);
// The part every new order's record shares, after its own fields: quantities at zero, the
// pending status, the request's source and login fields, `tradedate` and the sent marker; then
// the record is filed under `seq`.
void open_new_order(OrderBook& b, nb::handle rec, nb::handle request, const nb::str& seq,
                    std::string_view tradedate);
// Files a record made from a report under each of its keys that is not empty.
void file_new_order(OrderBook& b, nb::handle key, nb::handle networkid, nb::handle orderno,
                    nb::handle rec);
// A fill already applied under this execution id; an empty id is never taken as a repeat.
bool fill_seen(const OrderBook& b, nb::handle execid);
// Remembers an applied fill.
void file_fill(OrderBook& b, nb::handle execid, nb::handle match);

void write_quantities(nb::handle rec, const trade::QuantityChange& c);
// `report_text`/`report_code` serve Status::FromReport.
void write_status(nb::handle rec, trade::Status status, nb::handle report_text = {},
                  nb::handle report_code = {});

// Marks the record of the request numbered `seq` as refused by the server; None when the number
// is empty or the book holds no such request.
nb::object reject(OrderBook& b, nb::handle returncode, nb::handle message, nb::handle seq);

// The local time stamp of a record's mdate.
std::string stamp_now();

// ---- class ------------------------------------------------------------------------------------

// The status, request kind and source constants on the class; `between` goes after the status
// codes and before the request kinds.
void add_order_constants(nb::handle cls,
                         std::span<const std::pair<const char*, std::string_view>> between = {});

// The request record `name` inside `cls` (after the constants): every field text and empty,
// except `numbers` (name and declared type) at 0 and the source fields, id and aeflag at their
// defaults.
void add_request_record(nb::handle cls, const char* name, std::span<const char* const> fields,
                        std::initializer_list<std::pair<const char*, const char*>> numbers);

// Defines the protocol class's constructor and methods: order_send, the two report handlers
// given, parse_error, the static encoders, getseq and the book's attributes. `p` lives as long
// as the module.
template <typename Book, typename Reply, typename Match>
void bind_order_protocol(nb::class_<Book>& cls, const OrderProtocol& p, Reply parse_reply,
                         Match parse_match) {
    const OrderProtocol* proto = &p;
    cls.def(nb::init<>())
        .def(
            "order_send", [proto](Book& b, nb::handle obj) { return send_order(*proto, b, obj); },
            nb::arg("obj"))
        .def("parse_reply", parse_reply, nb::arg("obj"), nb::arg("seq"))
        .def("parse_match", parse_match, nb::arg("obj"), nb::arg("seq"))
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
        .def_ro("_SeqData", &Book::seq_data)
        .def_ro("_NewSeqData", &Book::new_seq_data)
        .def_ro("_ordernoData", &Book::orderno_data)
        .def_ro("_matchData", &Book::match_data)
        .def_ro("_NetWorkidData", &Book::networkid_data)
        .def_prop_rw(
            "_order_current_serial", [](Book& b) { return b.counter.value(); },
            [](Book& b, std::int64_t v) { b.counter.set_value(v); })
        .def_prop_rw(
            "_beginseq", [](Book& b) { return b.counter.prefix(); },
            [](Book& b, std::string prefix) { b.counter.set_prefix(std::move(prefix)); });
    sign_methods(cls, {{"__init__", "(self)"},
                       {"order_send", "(self, obj)"},
                       {"parse_reply", "(self, obj, seq)"},
                       {"parse_match", "(self, obj, seq)"},
                       {"parse_error", "(self, returncode, message, seq)"},
                       {"convert_to_bytes", "(self, obj)"},
                       {"convert_to_str", "(self, obj)"},
                       {"getseq", "(self)"}});
}

}  // namespace korvex::py
