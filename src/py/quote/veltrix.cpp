// korvex.quote.veltrix: foreign quote records. So far the contract key `FContract` and the trade
// record `FTickDataTrade`; a tick record copies the key's identity fields and reads its own
// fields from fixed positions of a received block, converted by `Common`.
#include <nanobind/nanobind.h>

#include "py/support/args.h"
#include "py/support/pyops.h"
#include "py/support/record.h"
#include "py/support/reexport.h"

namespace nb = nanobind;
namespace kp = korvex::py;
using namespace nb::literals;

namespace {

constexpr const char* kIdentity[] = {"exchage", "symbol", "ym", "cp", "strike"};

enum class Conv { Number, Float, Text };

struct OwnField {
    const char* name;
    size_t index;  // position in the received block
    Conv conv;
};

constexpr OwnField kTradeFields[] = {{"total", 1, Conv::Number},
                                     {"lastprice", 2, Conv::Float},
                                     {"lastvolume", 3, Conv::Number},
                                     {"time", 4, Conv::Text}};

void init_trade(nb::handle globals, nb::handle self, nb::handle contract, nb::handle data) {
    kp::require_exact(data, &PyList_Type, "data", "list");
    for (const char* f : kIdentity) nb::setattr(self, f, contract.attr(f));
    nb::object common = kp::lookup_global(globals, "Common");
    nb::object parse_float = common.attr("parse_float");
    nb::object parse_number = common.attr("parse_number");
    for (const char* f : {"display_denominator", "display_multiply"})
        nb::setattr(self, f, parse_float(contract.attr(f)));
    for (const OwnField& f : kTradeFields) {
        nb::object item = nb::steal(PySequence_GetItem(data.ptr(), Py_ssize_t(f.index)));
        if (!item.is_valid()) throw nb::python_error();
        if (f.conv == Conv::Number) item = parse_number(item);
        if (f.conv == Conv::Float) item = parse_float(item);
        nb::setattr(self, f.name, item);
    }
}

void define_contract(nb::module_ m) {
    kp::RecordSpec spec{"FContract", "", {}, kp::RecordKind::Value};
    for (const char* f : {"exchage", "symbol", "ym", "strike", "cp"})
        spec.fields.push_back({f, "str"});
    spec.fields.push_back({"display_denominator", "float"});
    spec.fields.push_back({"display_multiply", "float"});
    kp::make_record_class(m, spec);
}

void define_trade(nb::module_ m) {
    nb::object globals = nb::borrow(PyModule_GetDict(m.ptr()));
    nb::dict annotations;
    for (const char* f : kIdentity) annotations[f] = "str";
    annotations["display_denominator"] = "float";
    annotations["display_multiply"] = "float";
    annotations["total"] = "int";
    annotations["lastprice"] = "float";
    annotations["lastvolume"] = "int";
    annotations["time"] = "str";
    nb::dict ns;
    ns["__annotations__"] = annotations;
    ns["__init__"] = kp::instance_method(
        nb::cpp_function([globals](nb::handle self, nb::handle contract,
                                   nb::handle data) { init_trade(globals, self, contract, data); },
                         nb::name("__init__"), "self"_a, "contract"_a.none(), "data"_a.none()));
    kp::make_namespace_class(m, "FTickDataTrade", ns, "即時成交價量");
}

}  // namespace

NB_MODULE(veltrix, m) {
    m.doc() = "外期行情物件";
    kp::import_all(m, "korvex.core.common");
    define_contract(m);
    define_trade(m);
}
