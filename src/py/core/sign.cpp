// korvex.core.sign: `Sign`, the signer of the login check and of every signed order.
#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sign/codes.h"
#include "core/sign/signing.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/args.h"
#include "py/support/interp/call_refused.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/signature.h"
#include "py/support/interp/values.h"
#include "py/support/records/record.h"
#include "py/support/sign/kept_signer.h"
#include "py/support/sign/sign_help.h"
#include "py/support/sign/sign_inputs.h"

namespace nb = nanobind;
namespace py = korvex::py;
namespace sg = korvex::sign;
using korvex::Failure;
using korvex::FailureKind;
using korvex::Result;

namespace {

constexpr const char* kModuleDoc =
    "Signing with the user's certificate.\n\n"
    "The signature is a detached PKCS#7 signed-data structure (SHA-256, one signer, no signed\n"
    "attributes), DER in Base64. The signed text travels beside it (the login's \"ori_data\",\n"
    "an order's `oridata`), and the structure carries the user's certificate, so the broker can\n"
    "verify it and tell whose certificate signed without holding any key of its own. The text\n"
    "is signed in canonical form: a line feed counts as carriage return plus line feed.\n\n"
    "The certificate is a PKCS#12 file. Its password is used to open it and for nothing else:\n"
    "no text of a result holds it. An opened file's key and certificates are kept in memory for\n"
    "the next signatures with the same file and password (a few files at most, the least\n"
    "recently used dropped first); the password itself is not kept. The file is still looked at\n"
    "for every signature: one that is gone fails, one that changed is read again, and another\n"
    "password is tried against the file. clear_key_cache() drops every kept key; the facade's\n"
    "logout() calls it.";

// This module's namespace: results are made by what its name SignResult holds, as the module's
// Python code would make them.
PyObject* g_names = nullptr;

nb::object make_result(bool ok, const std::string& data, int code, const std::string& message) {
    nb::object cls = nb::borrow(py::module_class(g_names, py::interned("SignResult")));
    return cls(nb::bool_(ok), py::to_str(data), nb::int_(code), py::to_str(message));
}

void require_text(nb::handle v, const char* name) {
    if (!PyUnicode_Check(v.ptr())) py::raise_wrong_type(name, "str", v);
}

// The detached signature of `text` with the key kept for the file and password.
Result<std::string> signature_of(nb::handle text, nb::handle path, nb::handle password) {
    Result<std::string> file = py::signing_path(path, "path");
    if (!file.ok()) return file.failure();
    sg::SignInput in{std::move(file).value(), py::signing_text(password, "password"), "SHA256",
                     py::signing_text(text, "text"), sg::KeySource::KeyStore};
    try {
        const py::KeptSigner& signer = py::kept_signer();
        korvex::py::Unlocked unlocked;
        Result<std::string> signature = signer.sign_detached(in);
        py::wipe(in.password);
        return signature;
    } catch (const py::CallRefused&) {  // the signer's module, which the interpreter's end left
        py::wipe(in.password);          // unloaded: the call's failure, as any other
        return py::handled_failure();
    } catch (...) {
        py::wipe(in.password);
        throw;
    }
}

// sign()'s parameters after the instance: made at load, read by every call, which binds its
// arguments as a def-method's are bound, with the interpreter's texts.
constinit py::MadeOnce<const std::vector<py::Param>> g_sign_params{[] {
    return std::make_unique<const std::vector<py::Param>>(std::vector<py::Param>{
        {"signid", "str"}, {"text", "str"}, {"path", "str"}, {"password", "str"}});
}};

struct Sign {
    // The sign id names the signer to the broker; the certificate inside the signature is what
    // the broker checks it against, so it is not part of the signed bytes here.
    nb::object sign(nb::handle text, nb::handle path, nb::handle password) {
        py::CallArguments running("Sign.sign");
        require_text(text, "text");
        require_text(path, "path");
        require_text(password, "password");
        const Result<std::string> signature = signature_of(text, path, password);
        if (signature.ok()) return make_result(true, signature.value(), sg::kSuccess, "");
        // The failure's text as its exception says it; the password is never shown.
        const Failure& failure = signature.failure();
        nb::object error = py::failure_exception(
            failure, py::signing_source(failure, {"path", path}, {{"text", text}}));
        return make_result(false, "", sg::signing_code(failure.kind, false), py::text_utf8(error));
    }
};

// Sign.sign(self, signid, text, path, password): its arguments bound with the interpreter's texts.
nb::object sign_method(nb::handle self, const nb::args& args, const nb::kwargs& kwargs) {
    if (!nb::isinstance<Sign>(self)) py::raise_wrong_type("self", "a Sign", self);
    nb::object all = nb::steal(PyTuple_New(PyTuple_GET_SIZE(args.ptr()) + 1));
    if (!all.is_valid()) throw nb::python_error();
    PyTuple_SET_ITEM(all.ptr(), 0, nb::borrow(self).release().ptr());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args.ptr()); ++i)
        PyTuple_SET_ITEM(all.ptr(), i + 1,
                         nb::borrow(PyTuple_GET_ITEM(args.ptr(), i)).release().ptr());
    std::vector<nb::object> a =
        py::bind_arguments("Sign.sign", *g_sign_params, all.ptr(), kwargs.ptr(), 1);
    return nb::cast<Sign&>(self).sign(a[1], a[2], a[3]);
}

}  // namespace

NB_MODULE(sign, m) {
    korvex::py::init_module();
    m.doc() = kModuleDoc;
    g_names = nb::borrow(PyModule_GetDict(m.ptr())).release().ptr();  // kept for the process
    py::make_record_class(
        m, {"SignResult",
            "Outcome of one signing: `sign_data` when `isok`, else `errorcode` and `errormsg`.",
            {{"isok", "bool", nb::bool_(false)},
             {"sign_data", "str", nb::str("")},
             {"errorcode", "int", nb::int_(0)},
             {"errormsg", "str", nb::str("")}},
            py::RecordKind::Value});
    nb::class_<Sign>(m, "Sign", "Signs texts with the user's PKCS#12 certificate.")
        .def(nb::init<>(),
             "Makes a signer. What a signature reads from a certificate file is kept for the "
             "process, shared by every signer: clear_key_cache() drops it.")
        .def("sign", &sign_method, py::sign_help().c_str());
    py::sign_methods(
        m.attr("Sign"),
        {{"__init__", "(self)"},
         {"sign", "(self, signid: str, text: str, path: str, password: str) -> SignResult"}});
    m.def(
        "clear_key_cache",
        [] {
            if (const py::KeptSigner* signer = py::kept_signer_if_taken()) signer->clear();
        },
        "Drops every key and certificate kept from the certificate files opened so far; the "
        "next signature reads its file again.");
    py::sign_methods(m, {{"clear_key_cache", "() -> None"}});
    // The modules that import all names of this one take the signer, not the cache control.
    nb::list exported;
    exported.append("SignResult");
    exported.append("Sign");
    m.attr("__all__") = exported;
}
