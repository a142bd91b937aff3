/*
 * Fills a RequestFields from a request object. Values come from one pass over the attribute
 * dictionary when read_in_order allows, otherwise one getattr-style read per name through
 * FieldReader. Exact str fields are viewed as UTF-8; exact ints and floats are formatted natively;
 * anything else goes through str().
 */
#include "py/support/records/request_fields.h"

#include "core/text/repr.h"
#include "py/support/fast/field_reader.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"

namespace korvex::py {

void read_request(nb::handle obj, std::span<PyObject* const> names, RequestFields& t) {
    const std::size_t n = names.size();
    if (n > RequestFields::kCapacity)
        raise_error(PyExc_RuntimeError, "request has too many fields");
    t.count = n;
    t.from_dict = read_in_order(obj, names, t.value);
    if (!t.from_dict) {
        const FieldReader fields(obj);
        for (std::size_t i = 0; i < n; ++i) t.value[i] = fields.get(names[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* p = t.value[i].ptr();
        if (PyUnicode_CheckExact(p)) {
            t.text[i] = field_utf8(t.value[i], names[i]);
            continue;
        }
        if (PyLong_CheckExact(p)) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(p, &overflow);
            // An int beyond long long sets overflow, and -1 with a pending error is a failed
            // conversion; either way the error is cleared and the value falls through to str().
            if (!overflow && !(x == -1 && PyErr_Occurred())) {
                t.text[i] = t.formatted[i] = text::int_repr(x);
                continue;
            }
            clear_ordinary_error();
        } else if (PyFloat_CheckExact(p)) {
            t.text[i] = t.formatted[i] = text::float_repr(PyFloat_AS_DOUBLE(p));
            continue;
        }
        nb::object s = nb::steal(PyObject_Str(p));
        if (!s.is_valid()) throw nb::python_error();
        t.text[i] = t.formatted[i] = field_utf8(s, names[i]);
    }
}

}  // namespace korvex::py
