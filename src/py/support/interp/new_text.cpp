/*
 * Builds interpreter texts from bytes. All-ASCII input is copied straight into a one-byte text;
 * any other input goes through the strict UTF-8 decoder. The list builder reuses the same per-item
 * path.
 */
#include "py/support/interp/new_text.h"

#include <algorithm>
#include <cstring>

namespace korvex::py {

PyObject* new_text(std::string_view s) {
    const auto size = static_cast<Py_ssize_t>(s.size());
    // Any byte of 0x80 or above sends the whole input to the decoder; e.g. "abc" is copied, while
    // "é" (bytes 0xC3 0xA9) is decoded.
    const bool ascii = std::all_of(s.begin(), s.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_text(s);
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), size, nullptr);
    if (!o) throw nb::python_error();
    return o;
}

PyObject* ascii_text(std::string_view s) {
    // A maximum character of 127 gives one byte per character, exactly s.size() of them, which
    // memcpy fills below.
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
    if (!o) throw nb::python_error();
    if (!s.empty()) std::memcpy(PyUnicode_1BYTE_DATA(o), s.data(), s.size());
    return o;
}

nb::object text_list(std::span<const std::string_view> texts) {
    nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    if (!list.is_valid()) throw nb::python_error();
    for (std::size_t i = 0; i < texts.size(); ++i)
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), new_text(texts[i]));
    return list;
}

void raise_utf8_error(std::string_view bytes) {
    // The bytes are decoded again only so the decoder sets its own error; if that decode does not
    // fail, the ValueError below is raised instead.
    PyObject* s =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    Py_XDECREF(s);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "invalid UTF-8");
    throw nb::python_error();
}

}  // namespace korvex::py
