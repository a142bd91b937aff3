/*
 * Turns a caller's certificate sources and CSR subject into the signature core's objects, and a
 * parsed certificate into the dictionary handed back to Python. The PKCS#12 path and password are
 * encoded first. The interpreter lock is released only while the container loads, and the password
 * copy is wiped whatever that load returned. Text that is not Base64 is raised, while bytes that
 * are not a certificate give a null pointer, so a caller can tell "not Base64" from "no
 * certificate".
 */
#include "py/support/sign/certificate_reading.h"

#include <string>
#include <utility>

#include "core/sign/base64.h"
#include "core/sign/keygen.h"
#include "core/sign/pkcs12.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/sign/sign_inputs.h"

namespace korvex::py {

// Every field goes in as a str except the serial, which arrives as hex text and becomes an int
// through base 16: a serial_hex of "1F" gives 31.
nb::dict certificate_record(const sign::CertificateFields& f) {
    nb::dict d;
    d["subject"] = to_str(f.subject);
    d["issuer"] = to_str(f.issuer);
    d["serial_number"] = nb::steal(PyLong_FromString(f.serial_hex.c_str(), nullptr, 16));
    d["version"] = to_str(f.version);
    d["public_key"] = to_str(f.public_key);
    d["not_valid_before"] = to_str(f.not_before);
    d["not_valid_after"] = to_str(f.not_after);
    d["signature_algorithm"] = to_str(f.signature_algorithm);
    d["signature_hash_algorithm"] = to_str(f.signature_hash);
    d["signature"] = to_str(f.signature);
    return d;
}

// The password is turned into text before the path is checked. A path the file system encoding
// refuses gives nothing, and no file is opened.
sign::X509Ptr certificate_from_pkcs12(nb::handle file, nb::handle password) {
    auto path = fs_path_or_none(file);
    auto secret = signing_text(password, "pfx_password");
    if (!path) return nullptr;
    // Unlocked lives only inside the lambda, so the lock is held again by the time the result and
    // the secret are handled below.
    Result<sign::Pkcs12Contents> p12 = [&] {
        Unlocked unlocked;
        return sign::load_pkcs12(*path, secret);
    }();
    // The copy of the secret is overwritten whether the load succeeded or failed.
    wipe(secret);
    // Only the certificate is taken from the container's contents; the rest is released when p12
    // goes out of scope.
    return p12.ok() ? std::move(p12.value().cert) : nullptr;
}

sign::X509Ptr certificate_from_base64(nb::handle text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    // Clearing the encoding error keeps it from surfacing later as an unrelated exception.
    if (!data) {
        clear_ordinary_error();
        data = "\x80";  // not ASCII: refused below like any other such text
        size = 1;
    }
    auto der = sign::base64_decode_lenient({data, static_cast<size_t>(size)});
    if (!der.ok()) raise_failure(der.failure());
    auto cert = sign::parse_der_certificate(der.value());
    return cert.ok() ? std::move(cert.value()) : nullptr;
}

// None leaves the name empty and succeeds. Keys that are not str, cannot be encoded, or name no
// known attribute (subject_nid gives 0) are skipped.
Result<void> subject_name(nb::handle subject, X509_NAME* name) {
    if (subject.is_none()) return {};
    for (auto [key, value] : nb::borrow<nb::dict>(subject)) {
        if (!PyUnicode_Check(key.ptr())) continue;
        auto key_text = utf8_or_none(key);
        int nid = key_text ? sign::subject_nid(*key_text) : 0;
        if (!nid) continue;
        std::string_view text = utf8(value, "subject value");
        Result<void> added = sign::add_subject_attribute(name, nid, text);
        if (added.ok()) continue;
        // An invalid-value failure is returned, leaving the attributes added so far on `name`; any
        // other failure is raised.
        if (added.failure().kind == FailureKind::kInvalidValue) return added;
        raise_failure(added.failure());
    }
    return {};
}

}  // namespace korvex::py
