/*
 * Turns decoded quote field values into Python objects and stores them on record instances of a
 * given class. Field names are interned once per kind. The decoder's text for a body that is not
 * UTF-8 is also raised from here.
 */
#include "py/support/quote_records.h"

#include <array>

#include "py/support/record.h"
#include "py/support/record_ops.h"

namespace korvex::py {

namespace {

// Interned field names per kind, made once and kept for the life of the process.
const std::vector<PyObject*>& names_of(const quote::KindSpec& kind) {
    static std::array<std::vector<PyObject*>, quote::kKindCount> names;
    // The slot is the kind's position in quote::kKinds, so `kind` must be an element of that
    // array.
    auto& n = names[static_cast<std::size_t>(&kind - quote::kKinds.data())];
    // Filled on the first call for that kind; the names stay referenced for the life of the
    // process.
    if (n.empty())
        for (const quote::FieldSpec& f : kind.fields)
            n.push_back(PyUnicode_InternFromString(f.name));
    return n;
}

PyObject* value_of(const quote::FieldSpec& f, const quote::FieldValue& v) {
    // Price becomes a float, Qty an int, and every other type text.
    switch (f.type) {
        case quote::FieldType::Price:
            return PyFloat_FromDouble(v.price);
        case quote::FieldType::Qty:
            return PyLong_FromLongLong(v.qty);
        default:
            return new_text(v.text);
    }
}

}  // namespace

void set_quote_fields(nb::handle record, const quote::KindSpec& kind,
                      std::span<const quote::FieldValue> values) {
    const auto& names = names_of(kind);
    // Values pair with the kind's fields by index, so there must be no more values than fields.
    for (std::size_t i = 0; i < values.size(); ++i) {
        nb::object v = nb::steal(value_of(kind.fields[i], values[i]));
        if (!v.is_valid()) throw nb::python_error();
        set_record_field(record.ptr(), names[i], v.ptr());
    }
}

nb::object new_quote_record(nb::handle cls, const quote::KindSpec& kind,
                            std::span<const quote::FieldValue> values) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object empty = nb::steal(PyTuple_New(0));
    // Only tp_new runs, with no arguments, so the class's __init__ is never called; the fields are
    // then set directly.
    nb::object record = nb::steal(type->tp_new(type, empty.ptr(), nullptr));
    if (!record.is_valid()) throw nb::python_error();
    set_quote_fields(record, kind, values);
    return record;
}

void raise_utf8_error(std::string_view bytes) {
    // A null errors argument means strict decoding, which sets UnicodeDecodeError on bad input.
    PyObject* s =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    Py_XDECREF(s);
    // Input that does decode still ends in an error, a plain ValueError, so the function always
    // throws.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "invalid UTF-8");
    throw nb::python_error();
}

}  // namespace korvex::py
