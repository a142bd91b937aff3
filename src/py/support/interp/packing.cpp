/*
 * Reads frame-builder arguments the way struct packing and bytes concatenation accept them,
 * raising their exception types and texts on refusal. Each reader checks for bytes or bytearray,
 * then views the object's storage in place. header_body_length reads the two length bytes directly
 * from bytes, and by indexing from any other sequence.
 */
#include "py/support/interp/packing.h"

#include <bit>
#include <utility>

#include "core/wire/frame.h"
#include "py/support/interp/args.h"
#include "py/support/interp/imported.h"

namespace korvex::py {

namespace wire = korvex::wire;

namespace {

bool is_bytes(nb::handle value) {
    return PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr());
}

// REQUIRES: is_bytes(value).
std::string_view bytes_or_bytearray(nb::handle value) {
    // bytes go through bytes_view; a bytearray's storage is viewed through its own macros.
    if (PyBytes_Check(value.ptr())) return bytes_view(value);
    return {PyByteArray_AS_STRING(value.ptr()),
            static_cast<size_t>(PyByteArray_GET_SIZE(value.ptr()))};
}

}  // namespace

void raise_struct_error(const char* text) {
    nb::object error = korvex::py::imported("struct").attr("error");
    PyErr_SetString(error.ptr(), text);
    throw nb::python_error();
}

char packed_char(nb::handle value) {
    if (!is_bytes(value) || bytes_or_bytearray(value).size() != 1)
        raise_struct_error("char format requires a bytes object of length 1");
    // The view is read again after the length check; e.g. b'x' passes, while b'' and b'xy' raise.
    return bytes_or_bytearray(value)[0];
}

std::string_view packed_bytes(nb::handle value) {
    if (!is_bytes(value)) raise_struct_error("argument for 's' must be a bytes object");
    return bytes_or_bytearray(value);
}

std::string joined_body(nb::handle value) {
    // An object without the buffer protocol gets the TypeError text that bytes + value raises.
    if (!PyObject_CheckBuffer(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "can't concat %.200s to bytes",
                     Py_TYPE(value.ptr())->tp_name);
        throw nb::python_error();
    }
    return bytes_of(value);
}

nb::object header_body_length(nb::handle buffer) {
    if (is_bytes(buffer)) {
        const std::string_view b = bytes_or_bytearray(buffer);
        // Input shorter than a header raises IndexError, as indexing its last length byte would.
        if (b.size() < wire::kHeaderLength) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            throw nb::python_error();
        }
        return nb::int_(wire::body_length(reinterpret_cast<const unsigned char*>(b.data())));
    }
    if (PyUnicode_Check(buffer.ptr())) {
        PyErr_SetString(PyExc_TypeError, "a bytes-like object is required, not 'str'");
        throw nb::python_error();
    }
    // Any other indexable sequence of byte values, read as the interpreter would.
    nb::object hi = buffer[nb::int_(wire::kHeaderLength - 2)];
    nb::object lo = buffer[nb::int_(wire::kHeaderLength - 1)];
    // On a little-endian host the result is hi*256+lo; e.g. bytes 0x01, 0x02 give 258. Other hosts
    // swap the two bytes first.
    if (std::endian::native != std::endian::little) std::swap(hi, lo);
    return hi * nb::int_(256) + lo;
}

}  // namespace korvex::py
