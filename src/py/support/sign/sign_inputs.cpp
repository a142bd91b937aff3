#include "py/support/sign/sign_inputs.h"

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
    nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!bytes.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(PyBytes_AS_STRING(bytes.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

void wipe(std::optional<std::string>& secret) {
    if (secret) wipe(*secret);
}

}  // namespace korvex::py
