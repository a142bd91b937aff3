/*
 * Converts a signing call's arguments into the bytes the signing core takes and maps a failure
 * back to one of them. An unencodable argument fails as kEncoding with its bare name as text,
 * which signing_source matches against argument names to pick what the exception shows.
 */
#include "py/support/sign/sign_inputs.h"

#include <utility>

#include "py/support/interp/errors.h"

namespace korvex::py {

std::optional<std::string> utf8_or_none(nb::handle text) {
    Py_ssize_t size = 0;
    // The pointer belongs to the str, so it is copied with its explicit size, which keeps any
    // embedded NUL; a non-str or a str with a lone surrogate fails here.
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (!data) {
        clear_ordinary_error();
        return std::nullopt;
    }
    return std::string(data, static_cast<size_t>(size));
}

std::optional<std::string> fs_path_or_none(nb::handle path) {
    nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!bytes.is_valid()) {
        clear_ordinary_error();
        return std::nullopt;
    }
    return std::string(PyBytes_AS_STRING(bytes.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

Result<std::string> signing_path(nb::handle path, const char* name) {
    auto file = fs_path_or_none(path);
    if (!file) return Failure{FailureKind::kEncoding, name};
    // A path such as "a\0b" would reach the core as "a", so it is refused here, after encoding.
    if (file->find('\0') != std::string::npos)
        return Failure{FailureKind::kNulInPath, std::string(name) + " holds a NUL character"};
    return std::move(*file);
}

Result<std::string> signing_text(nb::handle text, const char* name) {
    auto bytes = utf8_or_none(text);
    if (!bytes) return Failure{FailureKind::kEncoding, name};
    return std::move(*bytes);
}

FailureSource signing_source(const Failure& f, SignArg path, std::initializer_list<SignArg> shown) {
    FailureSource source{.filename = path.value};
    if (f.kind != FailureKind::kEncoding) return source;
    if (f.text == path.name)
        return {.filename = path.value, .text = path.value, .text_is_path = true};
    // A name in neither path nor shown leaves text unset.
    for (const SignArg& arg : shown)
        if (f.text == arg.name) source.text = arg.value;
    return source;
}

void wipe(std::string& secret) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing stores.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

void wipe(Result<std::string>& secret) {
    if (secret.ok()) wipe(secret.value());
}

}  // namespace korvex::py
