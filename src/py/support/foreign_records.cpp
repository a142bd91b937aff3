/*
 * Turns a foreign contract and parsed field values into Python objects and stores them on a new
 * record made without running the class's constructor. Attribute names are interned once in a
 * function-local static and shared by all calls. contract_values converts a contract once, so its
 * objects can be shared by many records. new_foreign_record then sets the seven leading fields and
 * after them the kind's own fields, in the order of the kind's field specs.
 */
#include "py/support/foreign_records.h"

#include <string>
#include <vector>

#include "py/support/record.h"
#include "py/support/record_ops.h"

namespace korvex::py {

namespace kf = quote::foreign;

namespace {

// Interned attribute names, made once and kept for the life of the process: the seven fields
// every record starts with, then each kind's own fields.
struct Names {
    // Order fixed by `lead` below: indexes 0 to 4 match ContractValues::identity, 5 and 6 take
    // denominator and multiply.
    std::array<PyObject*, 7> leading{};
    // One list per kind, in the same order as kf::kKinds[k].fields, so a value's index is also its
    // name's index.
    std::array<std::vector<PyObject*>, kf::kKindCount> own;
    Names() {
        const char* lead[] = {kExchangeField,        "symbol",          "ym", "cp", "strike",
                              "display_denominator", "display_multiply"};
        for (std::size_t i = 0; i < leading.size(); ++i)
            leading[i] = PyUnicode_InternFromString(lead[i]);
        for (std::size_t k = 0; k < kf::kKindCount; ++k)
            for (const quote::FieldSpec& f : kf::kKinds[k].fields)
                own[k].push_back(PyUnicode_InternFromString(f.name));
    }
};

const Names& names() {
    static const Names n;
    return n;
}

nb::object checked(PyObject* o) {
    // A null from an interpreter call means its error is already set, so it is raised as is.
    if (!o) throw nb::python_error();
    return nb::steal(o);
}

nb::object text(std::string_view s) {
    return nb::steal(new_text(s));
}

// Price becomes a float, Qty an int; any other field type is kept as text.
nb::object value_of(const quote::FieldSpec& f, const quote::FieldValue& v) {
    switch (f.type) {
        case quote::FieldType::Price:
            return checked(PyFloat_FromDouble(v.price));
        case quote::FieldType::Qty:
            return checked(PyLong_FromLongLong(v.qty));
        default:
            return text(v.text);
    }
}

void set(nb::handle record, PyObject* name, nb::handle value) {
    set_record_field(record.ptr(), name, value.ptr());
}

}  // namespace

ContractValues contract_values(const kf::Contract& c) {
    // Contract order exchange, symbol, ym, strike, cp; records hold cp before strike.
    return {{text(c.fields[0]), text(c.fields[1]), text(c.fields[2]), text(c.fields[4]),
             text(c.fields[3])},
            checked(PyFloat_FromDouble(*c.denominator)),
            checked(PyFloat_FromDouble(*c.multiply))};
}

nb::object new_foreign_record(nb::handle cls, int kind, const ContractValues& contract,
                              std::span<const quote::FieldValue> values) {
    const Names& n = names();
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object empty = checked(PyTuple_New(0));
    // tp_new with an empty argument tuple allocates the record without calling __init__, so every
    // field must be set below.
    nb::object record = checked(type->tp_new(type, empty.ptr(), nullptr));
    for (std::size_t i = 0; i < contract.identity.size(); ++i)
        set(record, n.leading[i], contract.identity[i]);
    set(record, n.leading[5], contract.denominator);
    set(record, n.leading[6], contract.multiply);
    const auto& fields = kf::kKinds[kind].fields;
    // values[i] is paired with fields[i] and own[kind][i], so values must come in the kind's field
    // order.
    for (std::size_t i = 0; i < values.size(); ++i)
        set(record, n.own[kind][i], value_of(fields[i], values[i]));
    return record;
}

}  // namespace korvex::py
