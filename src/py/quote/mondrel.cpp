// korvex.quote.mondrel: the domestic quote records, one per data kind, built from the list of
// received text fields of one data piece or push package, and their query response classes.
#include <nanobind/nanobind.h>

#include <string>
#include <vector>

#include "core/quote/kinds.h"
#include "core/quote/message.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/interp/args.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/signature.h"
#include "py/support/records/quote_records.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
namespace kq = korvex::quote;
using korvex::py::Field;
using korvex::py::RecordKind;
using korvex::py::RecordSpec;

namespace {

// One docstring per kq::kKinds entry, in the same order. The module init pairs them by index, so
// this array needs at least as many entries as kKinds.
const char* kRecordDocs[] = {"內期成交價量", "內期最高最低價", "內期盤前成交價量", "內期開盤價",
                             "現貨指數",     "內期五檔",       "內期盤前五檔"};

// Text fields are str, Price fields float, and every other field type int.
const char* type_name(kq::FieldType t) {
    return t == kq::FieldType::Text ? "str" : t == kq::FieldType::Price ? "float" : "int";
}

// The defaults follow type_name: an empty str, 0.0 or 0.
nb::object default_of(kq::FieldType t) {
    if (t == kq::FieldType::Text) return nb::str("");
    if (t == kq::FieldType::Price) return nb::float_(0.0);
    return nb::int_(0);
}

// __init__(self, data): `data` is the list of received text fields, in received order.
void init_record(const kq::KindSpec& kind, nb::handle self, nb::handle data) {
    // Only a list or tuple is accepted. A dict, for example, gives TypeError "<record>() argument
    // 'data' must be list, not dict".
    if (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'data' must be list, not %.200s", kind.record,
                     Py_TYPE(data.ptr())->tp_name);
        throw nb::python_error();
    }
    std::vector<std::string_view> fields;
    for (nb::handle item : data) fields.push_back(korvex::py::utf8(item, "field"));
    std::vector<kq::FieldValue> values;
    // All fields are parsed and checked before any attribute is set, so a failed read leaves self
    // unchanged.
    korvex::py::raise_if_failed(kq::read_record(kind, fields, values));
    korvex::py::set_quote_fields(self, kind, values);
}

// The record class takes its fields from the kind's spec, then gets a native __init__ that reads
// data through init_record. kind is captured by reference, so it must outlive the class.
void make_record(nb::module_ m, const kq::KindSpec& kind, const char* doc) {
    RecordSpec layout{kind.record, doc, {}, RecordKind::Value};
    for (const kq::FieldSpec& f : kind.fields)
        layout.fields.push_back(Field{f.name, type_name(f.type), default_of(f.type)});
    nb::handle cls = korvex::py::make_record_class(m, layout).type();
    nb::object init = nb::cpp_function(
        [&kind](nb::handle self, nb::handle data) { init_record(kind, self, data); },
        nb::arg("self"), nb::arg("data").none(), nb::name("__init__"),
        "Reads the record from the fields of a received reply or push: `data` is a list (or a "
        "tuple) of texts in the order of the fields, prices and quantities read as numbers. "
        "Pelquin "
        "makes them; an application only reads them.");
    // A builtin function does not bind self on attribute access. Wrapping it as an instance method
    // makes instance.__init__ pass self as a Python function would.
    nb::object method = nb::steal(PyInstanceMethod_New(init.ptr()));
    nb::setattr(cls, "__init__", method);
    korvex::py::sign_methods(cls, {{"__init__", "(self, data: List[str])"}});
    korvex::py::prepare_constructor(cls);
}

void make_response(nb::module_ m, const kq::KindSpec& kind) {
    // A kind whose record is DTickDataTrade yields the class DTickDataTradeResponse.
    const std::string name = std::string(kind.record) + "Response";
    korvex::py::make_record_class(
        m, {name, korvex::py::query_result_doc(kind.record),
            korvex::py::result_fields(kind.record, true), RecordKind::Value});
}

}  // namespace

// Every record class is made before any response class.
NB_MODULE(mondrel, m) {
    korvex::py::init_module();
    m.doc() = "內期報價物件";
    for (std::size_t i = 0; i < kq::kKinds.size(); ++i)
        make_record(m, kq::kKinds[i], kRecordDocs[i]);
    for (const kq::KindSpec& kind : kq::kKinds) make_response(m, kind);
}
