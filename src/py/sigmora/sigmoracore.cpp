// korvex.sigmora.sigmoracore: `SigmoraCore`, the application's certificate and signature
// toolkit. Every operation is static, runs on the caller's thread with the interpreter lock
// released around the crypto work, and leaves its outcome as the calling thread's last return
// code (`_local.faultmap`), read back by get_faultmap().
#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sign/certificate.h"
#include "core/sign/codes.h"
#include "core/sign/crypto_library.h"
#include "core/sign/digest.h"
#include "core/sign/key_store.h"
#include "core/sign/keygen.h"
#include "core/sign/signing.h"
#include "py/support/interp/args.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/imported.h"
#include "py/support/interp/interpreter_lock.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/module_init.h"
#include "py/support/interp/reply_json.h"
#include "py/support/interp/signature.h"
#include "py/support/records/record.h"
#include "py/support/sign/certificate_reading.h"
#include "py/support/sign/kept_signer.h"
#include "py/support/sign/sign_help.h"
#include "py/support/sign/sign_inputs.h"

namespace nb = nanobind;
namespace py = korvex::py;
namespace sg = korvex::sign;
using korvex::Failure;
using korvex::FailureKind;
using korvex::Result;
using py::raise_failure;

namespace {

// The parameters of a function: made at load (its signature), read by every call.
using Params = std::vector<py::Param>;
using KeptParams = py::MadeOnce<const Params>;

// Module state; the module lives as long as the process.
PyObject* g_module = nullptr;
// The `threading.local` object whose `faultmap` attribute holds each thread's last return code, so
// codes from two threads never overwrite each other.
PyObject* g_local = nullptr;
// The `SigmoraCore` class itself, kept so that generate_csr can call generate_key_pair through the
// same path an application uses.
PyObject* g_class = nullptr;

// Sets the code only for the calling thread; a failure to store it raises instead of being
// ignored.
void set_code(int code) {
    nb::object value = nb::int_(code);
    if (PyObject_SetAttrString(g_local, "faultmap", value.ptr()) != 0) throw nb::python_error();
}

// Reads `test_mode` from the module on every call, so an application that sets
// `sigmoracore.test_mode = True` changes the next failure at once; any truthy value counts.
bool test_mode() {
    nb::object flag = nb::steal(PyObject_GetAttrString(g_module, "test_mode"));
    if (!flag.is_valid()) throw nb::python_error();
    int truth = PyObject_IsTrue(flag.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
}

void require_str(nb::handle v, const char* name) {
    py::require_exact(v, &PyUnicode_Type, name, "str");
}
void require_optional_str(nb::handle v, const char* name) {
    if (!v.is_none()) require_str(v, name);
}

// Prefixes the class name so that binding errors read as, for example, "SigmoraCore.sign_pkcs1".
std::vector<nb::object> bind(const char* name, const std::vector<py::Param>& params,
                             const nb::args& args, const nb::kwargs& kwargs) {
    return py::bind_arguments(std::string("SigmoraCore.") + name, params, args.ptr(), kwargs.ptr());
}

// The upper-cased hash name as the interpreter makes it; one that cannot be encoded names no
// digest.
std::string upper_name(nb::handle hash) {
    return py::utf8_or_none(hash.attr("upper")()).value_or("");
}

// The signature the arguments ask for; a path that cannot be encoded fails where the file is
// opened, before anything else.
Result<std::string> signature_of(bool pkcs1, const std::vector<nb::object>& a, bool detached) {
    // The path is checked first: a bad path returns its failure before the password, hash name or
    // plaintext are read.
    Result<std::string> path = py::signing_path(a[0], "pfx_file");
    if (!path.ok()) return path.failure();
    sg::SignInput in{std::move(path).value(), py::signing_text(a[1], "pfx_password"),
                     upper_name(a[2]), py::signing_text(a[3], "plaintext")};
    // The interpreter lock is released only inside this lambda, around the crypto call; it is
    // taken back before the result leaves it.
    Result<std::string> signature = [&] {
        korvex::py::Unlocked unlocked;
        return pkcs1 ? sg::sign_pkcs1(in) : sg::sign_pkcs7(in, detached);
    }();
    // The password copy is wiped whether signing succeeded or failed.
    py::wipe(in.password);
    return signature;
}

std::string run_signing(bool pkcs1, const std::vector<nb::object>& a, bool detached) {
    Result<std::string> signature = signature_of(pkcs1, a, detached);
    if (signature.ok()) {
        set_code(sg::kSuccess);
        return std::move(signature).value();
    }
    const Failure& failure = signature.failure();
    // In test mode the failure itself is raised instead (for PKCS#1 every class but the
    // invalid-signature one honours it, and this core never returns that one).
    if (test_mode())
        raise_failure(failure, py::signing_source(failure, {"pfx_file", a[0]},
                                                  {{"pfx_password", a[1]}, {"plaintext", a[3]}}));
    // The code depends on both the failure kind and the scheme, so one failure kind can map to
    // different codes for PKCS#1 and PKCS#7.
    set_code(sg::signing_code(failure.kind, pkcs1));
    // Outside test mode a failure returns an empty string; the caller learns why only through
    // get_faultmap().
    return {};
}

const Params& sign_params(bool pkcs7) {
    // Built once on first use and shared by every call and by the shown signature.
    static constinit KeptParams p1{[] {
        return std::make_unique<const Params>(Params{{"pfx_file", "str"},
                                                     {"pfx_password", "str"},
                                                     {"hash_algorithm", "str"},
                                                     {"plaintext", "str"}});
    }};
    // Copies the four PKCS#1 parameters and appends `detached`, which defaults to False; building
    // p7 first forces p1 to be built.
    static constinit KeptParams p7{[] {
        Params p = *p1;
        p.push_back({"detached", "bool", nb::bool_(false)});
        return std::make_unique<const Params>(std::move(p));
    }};
    return pkcs7 ? *p7 : *p1;
}

nb::str sign_pkcs1(nb::args args, nb::kwargs kwargs) {
    auto a = bind("sign_pkcs1", sign_params(false), args, kwargs);
    // Only the four text parameters must be exactly `str`; `detached` is taken by its truth value
    // below.
    for (size_t i = 0; i < 4; ++i) require_str(a[i], sign_params(false)[i].name.c_str());
    // The error code is set before any work so that a raise leaves kError rather than the thread's
    // previous success.
    set_code(sg::kError);
    return py::to_str(run_signing(true, a, false));
}

nb::str sign_pkcs7(nb::args args, nb::kwargs kwargs) {
    auto a = bind("sign_pkcs7", sign_params(true), args, kwargs);
    for (size_t i = 0; i < 4; ++i) require_str(a[i], sign_params(true)[i].name.c_str());
    set_code(sg::kError);
    // PyObject_IsTrue returns -1 when the object's `__bool__` raises.
    int detached = PyObject_IsTrue(a[4].ptr());
    if (detached < 0) {  // an object without a truth value: a failure of the other kind
        // Taken out before test_mode() reads the module, which must not run with it pending.
        nb::python_error failure;
        // Outside test mode an ordinary failure is swallowed and an empty string returned, with
        // kError already set above.
        if (!py::is_ordinary(failure) || test_mode()) throw failure;
        return nb::str("");
    }
    return py::to_str(run_signing(false, a, detached == 1));
}

// parse_cert ------------------------------------------------------------------------------

const Params& cert_params() {
    static constinit KeptParams params{[] {
        return std::make_unique<const Params>(Params{{"pfx_file", "Optional[str]", nb::none()},
                                                     {"pfx_password", "Optional[str]", nb::none()},
                                                     {"base64_cert", "Optional[str]", nb::none()}});
    }};
    return *params;
}

nb::dict parse_cert(nb::args args, nb::kwargs kwargs) {
    const std::vector<py::Param>& params = cert_params();
    auto a = bind("parse_cert", params, args, kwargs);
    for (size_t i = 0; i < 3; ++i) require_optional_str(a[i], params[i].name.c_str());
    set_code(sg::kError);
    // Both file and password are needed for the PKCS#12 route; for example file and base64 given
    // without password takes the base64 route, and nothing usable gives kInvalidParam.
    const bool file = !a[0].is_none(), password = !a[1].is_none(), base64 = !a[2].is_none();
    sg::X509Ptr cert;
    if (file && password) {
        cert = py::certificate_from_pkcs12(a[0], a[1]);
        if (!cert) {
            set_code(sg::kCertNotFound);
            return nb::dict();
        }
    } else if (base64) {
        cert = py::certificate_from_base64(a[2]);
        if (!cert) {
            set_code(sg::kInvalidCert);
            return nb::dict();
        }
    } else {
        set_code(sg::kInvalidParam);
        return nb::dict();
    }
    Result<sg::CertificateFields> fields = [&] {
        korvex::py::Unlocked unlocked;
        return sg::describe_certificate(cert.get());
    }();
    // A failure describing an already loaded certificate raises, leaving kError in place.
    if (!fields.ok()) raise_failure(fields.failure());
    nb::dict record = py::certificate_record(fields.value());
    set_code(sg::kSuccess);
    return record;
}

// generate_key_pair / generate_csr --------------------------------------------------------

const Params& key_params() {
    static constinit KeptParams params{[] {
        return std::make_unique<const Params>(Params{{"key_length", "Optional[int]", nb::none()}});
    }};
    return *params;
}

nb::str generate_key_pair(nb::args args, nb::kwargs kwargs) {
    auto a = bind("generate_key_pair", key_params(), args, kwargs);
    // A non-int is rejected by type; a missing length is not a type error but kInvalidParam.
    if (!a[0].is_none()) py::require_exact(a[0], &PyLong_Type, "key_length", "int");
    if (a[0].is_none()) {
        set_code(sg::kInvalidParam);
        return nb::str("");
    }
    int overflow = 0;
    // A length beyond long long sets `overflow` and is refused like any length key_spec_for does
    // not accept.
    long long length = PyLong_AsLongLongAndOverflow(a[0].ptr(), &overflow);
    auto key_spec = overflow ? std::nullopt : sg::key_spec_for(length);
    if (!key_spec) {
        set_code(sg::kInvalidParam);
        return nb::str("");
    }
    Result<sg::KeyPairPem> pair = [&] {
        korvex::py::Unlocked unlocked;
        return sg::generate_key_pair(*key_spec);
    }();
    if (!pair.ok()) {
        set_code(sg::kError);  // also before a raise: a failure never leaves an earlier 0
        // Only kInvalidValue failures become an empty string; every other kind raises.
        if (pair.failure().kind != FailureKind::kInvalidValue) raise_failure(pair.failure());
        return nb::str("");
    }
    sg::KeyPairPem& keys = pair.value();
    std::string json =
        sg::json_object({{"private_key", keys.private_key}, {"public_key", keys.public_key}});
    // The private key text in `keys` is wiped once it is copied into the JSON.
    py::wipe(keys.private_key);
    set_code(sg::kSuccess);
    return py::to_str(json);
}

// generate_csr after its key pair: digest, subject, request. A raised failure leaves the code
// to the caller.
nb::str finish_csr(const std::vector<nb::object>& a, nb::handle key_pair) {
    // The key pair is the dict decoded from generate_key_pair's JSON; its private key is read back
    // into a key object.
    nb::object private_pem = key_pair["private_key"];
    auto key = sg::read_private_key(py::utf8(private_pem, "private_key"));
    if (!key.ok()) raise_failure(key.failure());

    // A missing hash name is refused only after the key has been read, so a bad key raises first.
    if (a[1].is_none()) {
        set_code(sg::kInvalidParam);
        return nb::str("");
    }
    auto md = sg::find_digest(upper_name(a[1]));
    if (!md.ok()) {
        // An unknown digest is a parameter error; any other failure while finding it raises.
        if (md.failure().kind != FailureKind::kNoDigest) raise_failure(md.failure());
        set_code(sg::kInvalidParam);
        return nb::str("");
    }

    sg::X509NamePtr name(X509_NAME_new());
    if (!name) raise_failure(Failure::no_memory());
    Result<void> subject = py::subject_name(a[2], name.get());
    // A subject failure flows into `csr`, so it is handled exactly like a failure of building the
    // request.
    Result<std::string> csr = !subject.ok() ? std::move(subject).failure() : [&] {
        korvex::py::Unlocked unlocked;
        return sg::build_csr(key.value().get(), md.value().get(), name.get());
    }();
    if (!csr.ok()) {
        if (csr.failure().kind != FailureKind::kInvalidValue) raise_failure(csr.failure());
        set_code(sg::kError);
        return nb::str("");
    }
    // The JSON repeats the generated key pair's texts and adds the request.
    std::string json =
        sg::json_object({{"private_key", std::string(py::utf8(private_pem))},
                         {"public_key", std::string(py::utf8(key_pair["public_key"]))},
                         {"csr", csr.value()}});
    set_code(sg::kSuccess);
    return py::to_str(json);
}

const Params& csr_params() {
    static constinit KeptParams params{[] {
        return std::make_unique<const Params>(
            Params{{"key_length", "Optional[int]", nb::none()},
                   {"hash_algorithm", "Optional[str]", nb::none()},
                   {"subject", "Optional[dict]", nb::none()}});
    }};
    return *params;
}

nb::str generate_csr(nb::args args, nb::kwargs kwargs) {
    auto a = bind("generate_csr", csr_params(), args, kwargs);
    if (!a[0].is_none()) py::require_exact(a[0], &PyLong_Type, "key_length", "int");
    require_optional_str(a[1], "hash_algorithm");
    if (!a[2].is_none()) py::require_exact_dict(a[2], "subject");
    set_code(sg::kError);

    // The key pair comes from the public operation, as any caller would get it.
    nb::object text = nb::handle(g_class).attr("generate_key_pair")(a[0]);
    nb::object key_pair;
    try {
        key_pair = korvex::py::json_loads(text);
    } catch (nb::python_error& e) {
        // Only an ordinary JSONDecodeError becomes kInvalidCert; any other error propagates.
        if (!e.matches(korvex::py::imported("json").attr("JSONDecodeError")) || !py::is_ordinary(e))
            throw;
        set_code(sg::kInvalidCert);
        return nb::str("");
    }
    try {
        return finish_csr(a, key_pair);
    } catch (...) {
        set_code(sg::kError);  // never the key pair's 0 after a failure
        throw;
    }
}

nb::int_ get_faultmap(nb::args args, nb::kwargs kwargs) {
    // Binding with no parameters rejects any argument given.
    bind("get_faultmap", {}, args, kwargs);
    nb::object code = nb::steal(PyObject_GetAttrString(g_local, "faultmap"));
    if (code.is_valid()) return nb::borrow<nb::int_>(code);
    // A thread that never ran an operation has no attribute yet and reads kError; other lookup
    // errors raise.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::int_(static_cast<int>(sg::kError));
}

// The signer korvex.core.sign takes from this module (kept_signer.h).
Result<std::string> sign_detached_kept(const sg::SignInput& in) {
    // The kept signer always produces a detached PKCS#7 signature.
    return sg::sign_pkcs7(in, /*detached=*/true);
}
const korvex::py::KeptSigner kKeptSigner{&sign_detached_kept, &sg::clear_key_store};

// The operation `f` shown with the parameters it binds and its declared result.
template <class F>
nb::object static_op(F f, const char* name, const std::vector<py::Param>& params,
                     const char* result, const char* doc) {
    // Wraps the function with a readable signature and help, then as a static method so it is
    // called on the class.
    nb::object fn = nb::cpp_function(f, nb::name(name));
    nb::object shown = korvex::py::signed_callable(
        fn, false, nb::str("korvex.sigmora.sigmoracore"), std::string("SigmoraCore.") + name,
        py::signature_text(params, false, result), nb::str(doc));
    return nb::steal(PyStaticMethod_New(shown.ptr()));
}

}  // namespace

NB_MODULE(sigmoracore, m) {
    korvex::py::init_module();
    // The crypto library is prepared before any operation can run.
    sg::prepare_crypto_library();
    // ErrCode is re-exposed here so callers can compare get_faultmap() results without importing
    // the faultmap module.
    nb::object errcode = korvex::py::imported("korvex.sigmora.faultmap").attr("ErrCode");
    m.attr("ErrCode") = errcode;
    // One thread-local object for the module; each thread sees its own `faultmap`.
    m.attr("_local") = korvex::py::imported("threading").attr("local")();
    m.attr("test_mode") = false;
    // A strong reference is kept and never released, so the globals stay valid for the life of the
    // process.
    g_module = nb::borrow(m).release().ptr();  // kept for the process: read at teardown too
    g_local = nb::object(m.attr("_local")).release().ptr();
    // Hands the detached signer and key-store clearing to korvex.core.sign through kept_signer.h.
    korvex::py::offer_kept_signer(kKeptSigner);

    nb::dict ops;
    ops["sign_pkcs1"] = static_op(sign_pkcs1, "sign_pkcs1", sign_params(false), "str",
                                  py::sign_pkcs1_help().c_str());
    ops["sign_pkcs7"] = static_op(sign_pkcs7, "sign_pkcs7", sign_params(true), "str",
                                  py::sign_pkcs7_help().c_str());
    ops["parse_cert"] =
        static_op(parse_cert, "parse_cert", cert_params(), "dict", py::parse_cert_help().c_str());
    ops["generate_key_pair"] = static_op(generate_key_pair, "generate_key_pair", key_params(),
                                         "str", py::generate_key_pair_help().c_str());
    ops["generate_csr"] = static_op(generate_csr, "generate_csr", csr_params(), "str",
                                    py::generate_csr_help().c_str());
    ops["get_faultmap"] =
        static_op(get_faultmap, "get_faultmap", {}, "int", py::get_faultmap_help().c_str());
    // The class reference is kept for generate_csr, which looks up generate_key_pair on it at call
    // time.
    g_class = korvex::py::make_namespace_class(m, "SigmoraCore", ops,
                                               "Certificate and signature operations.")
                  .release()
                  .ptr();
}
