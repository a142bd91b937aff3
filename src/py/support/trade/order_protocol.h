// An order protocol module's table: its request and report fields, record classes, constants and
// rules (the core functions that say what a report changes, behind a Rule); that table made ready
// at load, names interned and fields resolved to positions; the protocol object's published names.
// Loaded with the interpreter lock held, once per module; read-only afterwards.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure/result.h"
#include "core/trade/order_rules.h"
#include "py/support/records/report_record.h"
#include "py/support/trade/book_ops.h"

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

// A protocol's rules for one report: what it changes on `booked`, the book's record, read before
// anything is written to it; or, when `booked` is null, the values of a record made for an order
// the book lacks. The change's markers and then the table's `marker` are appended to rawstatus.
using Rule = Result<trade::OrderChange> (*)(nb::handle booked, const ReportValues& r,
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
    FieldCopies changed{};          // a booked record takes these from a report confirming a change
    FieldCopies booked{};           // a booked record takes these after its rules
    bool booked_takes_seq = false;  // a booked record takes the handler's `seq`
    FieldCopies opened{};           // a new record's own fields
    FieldCopies both{};             // every record takes these last
};

// The match report: one fill, made into a match record and applied to its order's record.
struct MatchReportTable {
    ReportClass record{};
    Rule rules{};
    FieldCopies match{};   // the match record's fields
    FieldCopies booked{};  // a booked record takes these after the common ones
    FieldCopies opened{};  // a new record's own fields
};

using Constant = std::pair<const char*, std::string_view>;

// A request field holding a price: its text must be a finite number. Checked on new orders and
// price changes, and with `every_request` also on cancellations and reductions, which otherwise
// repeat the booked order's price.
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
    // The class carries no text of its own: what it is heads its constructor's help instead.
    bool text_on_init = false;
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
        FieldSets changed, booked, opened, both;
    } reply;
    struct Match : LoadedReport {
        std::size_t execid, tradedate;
        FieldSets match, booked, opened;
    } match;
};

// Reads `t` against `module`, after the imports; the result lives as long as the process.
const OrderProtocol& load_order_protocol(nb::handle module, const OrderProtocolTable& t);

}  // namespace korvex::py
