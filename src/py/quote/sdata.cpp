// korvex.quote.sdata: the stock quote records, one class per feed, each built from the list of
// received text columns of one package (the feed code left out), and their query responses.
// Columns are read in order by the record's layout: a price or quantity column is parsed (a
// blank one reads as 0), a text column is taken as it is; missing columns leave their field at its
// default and columns beyond the layout are ignored.
#include <nanobind/nanobind.h>

#include <array>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/no_destructor.h"
#include "core/text/number.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/fast/field_setter.h"
#include "py/support/fast/stock_columns.h"
#include "py/support/interp/args.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/signature.h"
#include "py/support/interp/text_cache.h"
#include "py/support/records/record.h"

namespace nb = nanobind;
using korvex::py::Field;
using korvex::py::RecordKind;
using korvex::py::RecordSpec;

namespace {

// Selects how a column is read and what its default is: Text keeps the received str (default ""),
// Price is parsed with parse_float into a float (default 0.0), and Qty is parsed with parse_number
// into an int (default 0).
enum class Type { Text, Price, Qty };

struct Column {
    const char* name;
    Type type;
};

// The array order is the received column order: column i of a package fills the field named in
// entry i. BaseData and OTCBaseData share this layout, so both get the same eight fields.
constexpr Column kBase[] = {{"stock_id", Type::Text},          {"stock_name", Type::Text},
                            {"industry", Type::Text},          {"stock_type", Type::Text},
                            {"reference_price", Type::Price},  {"up_limit_price", Type::Price},
                            {"down_limit_price", Type::Price}, {"trade_unit", Type::Qty}};
constexpr Column kTick[] = {{"stock_id", Type::Text},       {"match_time", Type::Text},
                            {"match_price", Type::Price},   {"match_qty", Type::Qty},
                            {"total_qty", Type::Qty},       {"best_bid_price", Type::Price},
                            {"best_ask_price", Type::Price}};
constexpr Column kOpenClose[] = {{"stock_id", Type::Text},    {"trade_date", Type::Text},
                                 {"open_price", Type::Price}, {"high_price", Type::Price},
                                 {"low_price", Type::Price},  {"close_price", Type::Price},
                                 {"total_qty", Type::Qty}};
constexpr Column kIndex[] = {
    {"index_id", Type::Text}, {"index_time", Type::Text}, {"index_value", Type::Price}};

struct Layout {
    const char* record;
    const char* doc;
    std::span<const Column> columns;
};

// Each row becomes one record class and one "<record>Response" class. A row's position in this
// array is also its slot in `entries` (see make_record), so the two arrays must keep the same
// length and order.
const Layout kLayouts[] = {
    {"BaseData", "上市個股基本資料", kBase},
    {"OTCBaseData", "上櫃個股基本資料", kBase},
    {"TickData", "個股即時行情", kTick},
    {"TickDataOpenClose", "個股開(收)盤價資料", kOpenClose},
    {"IndexData", "指數資料", kIndex},
};

// Gives the field's type annotation; every type other than Text and Price falls through to "int".
const char* type_name(Type t) {
    return t == Type::Text ? "str" : t == Type::Price ? "float" : "int";
}

// Builds a fresh default object on each call, used both for the class field defaults and for
// columns missing from a package.
nb::object default_of(Type t) {
    if (t == Type::Text) return nb::str("");
    if (t == Type::Price) return nb::float_(0.0);
    return nb::int_(0);
}

// A number column's value from its text.
nb::object number_of(const Layout& layout, const Column& c, std::string_view s) {
    // A failed parse falls through to the ValueError below. For example, "abc" in TickData's
    // match_qty column raises "TickData.match_qty: not a number: 'abc'", and "12.5" in a Price
    // column gives float 12.5.
    if (c.type == Type::Price) {
        if (auto p = korvex::text::parse_float(s)) return nb::float_(*p);
    } else if (auto q = korvex::text::parse_number(s)) {
        return nb::int_(*q);
    }
    PyErr_Format(PyExc_ValueError, "%s.%s: not a number: '%s'", layout.record, c.name,
                 std::string(s).c_str());
    throw nb::python_error();
}

// A Text column must already be a str and is returned as that same object, not copied. A number
// column is first turned into UTF-8 text and then parsed by number_of.
nb::object value_of(const Layout& layout, const Column& c, nb::handle text) {
    if (c.type == Type::Text) {
        if (!PyUnicode_Check(text.ptr())) {
            PyErr_Format(PyExc_TypeError, "%s.%s must be str, not %.200s", layout.record, c.name,
                         Py_TYPE(text.ptr())->tp_name);
            throw nb::python_error();
        }
        return nb::borrow(text);
    }
    return number_of(layout, c, korvex::py::utf8(text, c.name));
}

// __init__(self, data): `data` is the list of received columns, in received order.
void init_record(const Layout& layout, nb::handle self, nb::handle data) {
    // Only a list or a tuple is accepted, because the PySequence_Fast macros below read the item
    // array of exactly those two types directly. The message names only list even when a tuple
    // would have been fine.
    if (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'data' must be list, not %.200s",
                     layout.record, Py_TYPE(data.ptr())->tp_name);
        throw nb::python_error();
    }
    const std::size_t n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(data.ptr()));
    PyObject** items = PySequence_Fast_ITEMS(data.ptr());
    // The loop runs over the layout, not over `data`. Extra items are never read, and missing ones
    // take defaults. For example, a 3-item list for TickData sets stock_id, match_time and
    // match_price, and leaves the four quantity and price fields at 0 or 0.0.
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const Column& c = layout.columns[i];
        nb::object v = i < n ? value_of(layout, c, items[i]) : default_of(c.type);
        korvex::py::assign(self, c.name, v);
    }
}

// A record class's columns entry: its layout.
struct LayoutEntry {
    // Stays null until make_record fills this slot.
    const Layout* layout = nullptr;
    std::optional<korvex::py::FieldSetter> fields;     // its field names, in column order
    // Mutable because fill_columns only receives a const pointer to the entry. Slot i is used only
    // for text column i of an ASCII body.
    mutable std::vector<korvex::py::TextCache> texts;  // one per column
    // The capsule payload pairing fill_columns with this entry as its context. Its address is
    // handed out, so the entry must not move.
    korvex::py::StockColumns entry{};
};
// One entry per kLayouts row, at the same index. The capsule pointers refer into this fixed array.
korvex::sync::NoDestructor<std::array<LayoutEntry, std::size(kLayouts)>> entries;

// Fills `record` from one received body. `bounds` holds n [start, end) pairs, so bounds {0,4,5,9}
// with n = 2 makes column 0 characters 0..4 and column 1 characters 5..9. Returns 0, or -1 with a
// Python error set, since nothing may throw out of it.
int fill_columns(const void* context, PyObject* record, PyObject* text, const std::size_t* bounds,
                 std::size_t n) noexcept {
    const auto& e = *static_cast<const LayoutEntry*>(context);
    try {
        const Layout& layout = *e.layout;
        // An ASCII body's columns are read in place: numbers parsed, texts copied.
        const char* ascii =
            PyUnicode_IS_ASCII(text) ? static_cast<const char*>(PyUnicode_DATA(text)) : nullptr;
        korvex::py::FieldValues values;
        for (std::size_t i = 0; i < layout.columns.size(); ++i) {
            const Column& c = layout.columns[i];
            const std::string_view in_place =
                ascii && i < n
                    ? std::string_view(ascii + bounds[2 * i], bounds[2 * i + 1] - bounds[2 * i])
                    : std::string_view();
            nb::object v;
            // Number columns of an ASCII body are parsed straight from the buffer, without
            // creating a str object.
            if (i < n && c.type != Type::Text && ascii) {
                v = number_of(layout, c, in_place);
            } else if (i < n) {
                // Both producers are taken as owned references. A null result means the Python
                // error is already set, so it is rethrown.
                nb::object column = nb::steal(
                    ascii ? e.texts[i].text(in_place)
                          : PyUnicode_Substring(text, static_cast<Py_ssize_t>(bounds[2 * i]),
                                                static_cast<Py_ssize_t>(bounds[2 * i + 1])));
                if (!column.is_valid()) throw nb::python_error();
                v = value_of(layout, c, column);
            } else {
                v = default_of(c.type);
            }
            // Ownership of the value passes to `values`.
            values.add(v.release().ptr());
        }
        // The fields are set only after every column has been read, so a bad column returns -1
        // before this call is reached.
        e.fields->set(record, values.view());
        return 0;
    } catch (...) {
        korvex::py::set_error_from_exception();
    }
    return -1;
}

// The lambda keeps a reference to `layout`, which is a kLayouts element and lives as long as the
// module.
void make_record(nb::module_ m, const Layout& layout) {
    RecordSpec record_def{layout.record, layout.doc, {}, RecordKind::Value};
    for (const Column& c : layout.columns)
        record_def.fields.push_back(Field{c.name, type_name(c.type), default_of(c.type)});
    nb::handle cls = korvex::py::make_record_class(m, record_def).type();
    nb::object init = nb::cpp_function(
        [&layout](nb::handle self, nb::handle data) { init_record(layout, self, data); },
        nb::arg("self"), nb::arg("data").none(), nb::name("__init__"),
        "Reads the record from the columns of a received reply or push: `data` is a list (or a "
        "tuple) of texts in the order of the fields, numbers read as numbers; a column missing at "
        "the end takes its default. Tessaly makes them; an application only reads them.");
    // A cpp_function does not bind to instances by itself. The instancemethod wrapper makes
    // `obj.__init__` pass `obj` as `self`.
    nb::setattr(cls, "__init__", nb::steal(PyInstanceMethod_New(init.ptr())));
    korvex::py::sign_methods(cls, {{"__init__", "(self, data: List[str])"}});
    // The slot is found by pointer difference, so `layout` must be an element of kLayouts itself,
    // not a copy.
    LayoutEntry& e = (*entries)[static_cast<std::size_t>(&layout - kLayouts)];
    e.layout = &layout;
    std::vector<PyObject*> names;
    for (const Column& c : layout.columns) names.push_back(korvex::py::interned(c.name));
    e.fields.emplace(std::move(names));
    e.texts.resize(layout.columns.size());
    // fill_columns receives `&e` back as its context and casts it to LayoutEntry.
    e.entry = {&fill_columns, &e};
    korvex::py::offer_capsule(cls, korvex::py::kStockColumns, &e.entry);
    korvex::py::prepare_constructor(cls);
}

// Registers the query-response class for `record`. It is named by the caller and its fields come
// from result_fields.
void make_response(nb::module_ m, const char* name, const char* record) {
    korvex::py::make_record_class(m, {name, korvex::py::query_result_doc(record),
                                      korvex::py::result_fields(record, true), RecordKind::Value});
}

}  // namespace

NB_MODULE(sdata, m) {
    korvex::py::init_module();
    m.doc() = "現貨報價物件";
    for (const Layout& layout : kLayouts) make_record(m, layout);
    // Runs after every record class exists, making one "<record>Response" class per layout, such
    // as BaseDataResponse.
    for (const Layout& layout : kLayouts)
        make_response(m, (std::string(layout.record) + "Response").c_str(), layout.record);
}
