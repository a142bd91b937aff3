#include "py/support/interp/values.h"

#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/imported.h"

namespace korvex::py {

bool is_true(nb::handle value) {
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

bool equals(nb::handle a, nb::handle b) {
    // Two booleans are equal only when they are the same object (a flag read on every frame).
    if (PyBool_Check(a.ptr()) && PyBool_Check(b.ptr())) return a.is(b);
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

nb::str text_of(nb::handle value) {
    PyObject* s = PyObject_Str(value.ptr());
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

namespace {

// The name the text of `value` is refused under: str() makes a new object of anything but a str.
const char* name_for(nb::handle value, const char* what) {
    return what ? what : argument_name(value);
}

}  // namespace

std::string text_utf8(nb::handle value, const char* what) {
    nb::str s = text_of(value);
    return std::string(utf8(s, name_for(value, what)));
}

std::string text_or_empty(nb::handle value) {
    nb::object text = nb::steal(PyObject_Str(value.ptr()));
    if (!text.is_valid()) {
        clear_ordinary_error();
        return {};
    }
    return std::string(utf8(text));
}

nb::object concat(nb::handle a, nb::handle b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

nb::str joined(std::initializer_list<nb::handle> parts) {
    nb::list texts;
    for (nb::handle p : parts) texts.append(text_of(p));
    PyObject* s = PyUnicode_Join(nb::str("").ptr(), texts.ptr());
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

nb::object query_value(nb::handle value, const char* what) {
    using namespace nb::literals;
    // quote() of the bytes gives what quote() of the text does, and a text that UTF-8 cannot
    // write is refused here, under its name, rather than in quote().
    nb::bytes encoded = to_bytes(text_utf8(value, what));
    return korvex::py::imported("urllib.parse").attr("quote")(encoded, "safe"_a = "");
}

}  // namespace korvex::py
