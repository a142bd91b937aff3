// korvex.quote.veltrix: foreign quote records. The contract key `FContract`, the seven tick
// records (one per kind code P1..P7, laid out by core/quote/foreign.h) and the seven query
// responses. A tick record copies the key's identity fields and reads its own fields from
// fixed positions of a received block, converted by the `Common` of this module's namespace, and
// prints its fields.
#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "core/quote/foreign.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/interp/args.h"
#include "py/support/interp/function.h"
#include "py/support/interp/lazy_names.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/namespaces.h"
#include "py/support/interp/reexport.h"
#include "py/support/records/foreign_records.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace kp = korvex::py;
namespace kq = korvex::quote;
namespace kf = korvex::quote::foreign;

namespace {

const char* kModule = "korvex.quote.veltrix";
constexpr const char* kIdentity[] = {kp::kExchangeField, "symbol", "ym", "cp", "strike"};
constexpr const char* kDisplay[] = {"display_denominator", "display_multiply"};

struct Texts {
    const char* record_doc;
    const char* response_doc;
};

// Per kind, in kind order.
constexpr Texts kTexts[kf::kKindCount] = {
    {"即時成交價量", "成交價量查詢回覆物件"},       {"即時最佳買進報價", "最佳買價量查詢回覆物件"},
    {"即時最佳買進報價", "最佳賣價量查詢回覆物件"}, {"即時隱含買賣價量", "隱含價量查詢回覆物件"},
    {"即時最高最低價", "最高最低價查詢回覆物件"},   {"即時開收盤價", "開收盤價查詢回覆物件"},
    {"即時結算價", "結算價查詢回覆物件"},
};

const char* declared_type(kq::FieldType t) {
    switch (t) {
        case kq::FieldType::Price:
            return "float";
        case kq::FieldType::Qty:
            return "int";
        default:
            return "str";
    }
}

// Common.<fn> as the module namespace holds it when the conversion runs.
nb::object convert(nb::handle globals, const char* fn, nb::handle value) {
    return kp::lookup_global(globals, "Common").attr(fn)(value);
}

// The construction rule every tick record shares: data exactly a list; the key's identity
// fields as they are, its display fields through Common.parse_float; then the record's own
// fields, field i from data[i + 1]. A failure leaves the half-built object behind.
void init_record(nb::handle globals, const kq::KindSpec& kind, nb::handle self, nb::handle contract,
                 nb::handle data) {
    kp::require_exact(data, &PyList_Type, "data", "list");
    for (const char* f : kIdentity) nb::setattr(self, f, contract.attr(f));
    for (const char* f : kDisplay)
        nb::setattr(self, f, convert(globals, "parse_float", contract.attr(f)));
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
        const kq::FieldSpec& f = kind.fields[i];
        nb::object item = nb::steal(PySequence_GetItem(data.ptr(), Py_ssize_t(i + 1)));
        if (!item.is_valid()) throw nb::python_error();
        if (f.type == kq::FieldType::Price) item = convert(globals, "parse_float", item);
        if (f.type == kq::FieldType::Qty) item = convert(globals, "parse_number", item);
        nb::setattr(self, f.name, item);
    }
}

// The help of every tick record's constructor.
constexpr const char* kTickInitHelp =
    "Reads one tick: from `contract` (an FContract, or any object with its seven fields) the "
    "identity fields as they are and the display fields through Common.parse_float; from `data`, "
    "exactly a list of the received texts, the kind code first (never read), then the record's "
    "own fields, prices through Common.parse_float and quantities through Common.parse_number. "
    "A shorter list raises IndexError. Orvane makes them; an application only reads them.";

void define_contract(nb::module_ m) {
    kp::RecordSpec record_def{.name = "FContract",
                              .doc = "",
                              .fields = {},
                              .kind = kp::RecordKind::Value,
                              .dataclass = true,
                              .init_head =
                                  "The key of one foreign contract: exchange, symbol, month, "
                                  "strike, call or put, and the price display factors. Two "
                                  "keys are equal when all seven fields are; Orvane keeps its "
                                  "subscriptions as keys, with 0 in both display fields."};
    for (const char* f : {kp::kExchangeField, "symbol", "ym", "strike", "cp"})
        record_def.fields.push_back({f, "str"});
    for (const char* f : kDisplay) record_def.fields.push_back({f, "float"});
    kp::make_record_class(m, record_def);
}

void define_record(nb::module_ m, const kq::KindSpec& kind, const char* doc) {
    nb::object globals = nb::borrow(PyModule_GetDict(m.ptr()));
    nb::dict annotations;
    for (const char* f : kIdentity) annotations[f] = "str";
    for (const char* f : kDisplay) annotations[f] = "float";
    for (const kq::FieldSpec& f : kind.fields) annotations[f.name] = declared_type(f.type);
    std::vector<std::string> fields;
    for (nb::handle name : annotations.keys()) fields.emplace_back(nb::str(name).c_str());
    nb::dict ns;
    ns["__annotations__"] = annotations;
    ns["__repr__"] = kp::make_field_repr(m, kind.record, fields);
    ns["__init__"] = kp::make_method(nb::str(kModule), std::string(kind.record) + ".__init__",
                                     {{"contract", "FContract"}, {"data", "List[str]"}}, "",
                                     kTickInitHelp, [globals, &kind](std::vector<nb::object>& a) {
                                         init_record(globals, kind, a[0], a[1], a[2]);
                                         return nb::none();
                                     });
    kp::prepare_constructor(kp::make_namespace_class(m, kind.record, ns, doc));
}

void define_response(nb::module_ m, const kq::KindSpec& kind, const char* doc) {
    kp::RecordSpec record_def{.name = std::string(kind.record) + "Response",
                              .doc = std::string("\n    ") + doc + "\n    ",
                              .fields = kp::result_fields(kind.record),
                              .kind = kp::RecordKind::Value,
                              .dataclass = true};
    kp::make_record_class(m, record_def);
}

}  // namespace

NB_MODULE(veltrix, m) {
    korvex::py::init_module();
    m.doc() = "外期行情物件";
    kp::import_all(m, "korvex.core.common");
    kp::lazy_name(m, "dataclass", "dataclasses", "dataclass");
    define_contract(m);
    for (std::size_t k = 0; k < kf::kKindCount; ++k)
        define_record(m, kf::kKinds[k], kTexts[k].record_doc);
    for (std::size_t k = 0; k < kf::kKindCount; ++k)
        define_response(m, kf::kKinds[k], kTexts[k].response_doc);
}
