/*
 * Converts Python text to bytes for the signature core and turns the core's failures into Python
 * exceptions. Both conversions clear any error they leave and give nullopt instead. raise_failure
 * sets an exception in every case and always ends by throwing python_error.
 */
#include "py/support/sign/sign_failure.h"

#include <cerrno>
#include <cstring>

namespace korvex::py {

std::optional<std::string> utf8_or_none(nb::handle text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(data, static_cast<size_t>(size));
}

std::optional<std::string> fs_path_or_none(nb::handle path) {
    // Uses the file system encoding and error handler, so a str is encoded the way open() would
    // encode it.
    nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!bytes.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(PyBytes_AS_STRING(bytes.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

void raise_failure(const sign::Failure& failure, nb::handle path, nb::handle source) {
    using sign::FailureKind;
    switch (failure.kind) {
        case FailureKind::Io:
            // errno is set so that the OSError carries the core's saved error number and its
            // message, with `path` as the file name.
            errno = failure.sys_errno;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
            break;
        case FailureKind::NulInPath:
            PyErr_SetString(PyExc_ValueError, "embedded null byte");
            break;
        case FailureKind::Encoding:
            // The source is encoded again as the core would have encoded it: with the file system
            // encoding for pfx_file, strict UTF-8 otherwise. The interpreter's own
            // UnicodeEncodeError then becomes the exception. If the source does encode, the
            // generic UnicodeError below is set instead.
            if (source.is_valid()) {
                nb::object encoded =
                    nb::steal(failure.message == "pfx_file"
                                  ? PyUnicode_EncodeFSDefault(source.ptr())
                                  : PyUnicode_AsEncodedString(source.ptr(), "utf-8", "strict"));
                if (!encoded.is_valid()) break;  // the encoder's own error is set
            }
            PyErr_Format(PyExc_UnicodeError, "%s cannot be encoded", failure.message.c_str());
            break;
        // Every other kind becomes a ValueError carrying the core's message.
        default:
            PyErr_SetString(PyExc_ValueError, failure.message.c_str());
            break;
    }
    throw nb::python_error();
}

void wipe(std::string& secret) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead
    // before clear().
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

void wipe(std::optional<std::string>& secret) {
    if (secret) wipe(*secret);
}

}  // namespace korvex::py
