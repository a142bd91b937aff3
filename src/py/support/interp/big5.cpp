/*
 * Decodes Big5 bytes to str, with a pure-ASCII shortcut and otherwise the strict codec, whose
 * error propagates as nb::python_error.
 */
#include "py/support/interp/big5.h"

#include "core/text/ascii.h"
#include "py/support/interp/new_text.h"

namespace korvex::py {

nb::object decode_big5(std::string_view bytes) {
    if (text::is_ascii(bytes)) return nb::steal(ascii_text(bytes));
    const auto size = static_cast<Py_ssize_t>(bytes.size());
    nb::object text = nb::steal(PyUnicode_Decode(bytes.data(), size, "big5", "strict"));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

}  // namespace korvex::py
