/*
 * Builds the help texts of the signing methods. Each function fills one query_help description
 * (title, about, parameters, return type, result, example) and returns the text query_help makes
 * of it. Shared pieces keep the entries alike: the pfx_file, pfx_password and hash_algorithm
 * parameter entries, the kLastCode sentence on the thread's return code and TypeError, and
 * signing_failures, which builds the failure paragraph of sign_pkcs1 and sign_pkcs7 from the parts
 * that differ. The texts are fixed apart from the type and use words the helpers take, and nothing
 * here reads the methods themselves.
 */
#include "py/support/sign/sign_help.h"

#include "py/support/client/query_help.h"

namespace korvex::py {

namespace {

// The parameters of a PKCS#12 file and its password, and of a digest.
HelpParam pfx_file(const char* type) {
    // The caller supplies the type: sign_pkcs1 and sign_pkcs7 pass "str", and parse_cert writes
    // its own Optional entries instead.
    return {"pfx_file", type, "the PKCS#12 (.p12, .pfx) file of the key and its certificate"};
}
HelpParam pfx_password(const char* type) {
    // This wording ends "in a failure", where sign()'s password entry ends "in a result".
    return {"pfx_password", type,
            "the file's password: used to open it, never kept, never shown in a failure"};
}
HelpParam hash_algorithm(const char* type, const char* use) {
    // `use` completes the phrase after "the digest". For example, "of the text" gives "the digest
    // of the text, in any case: MD5, ...". Thirteen names are listed; SHAKE128 and SHAKE256 are
    // left out, and the failure texts say those need a size.
    return {"hash_algorithm", type,
            std::string("the digest ") + use +
                ", in any case: MD5, SHA1, SHA224, SHA256, SHA384, SHA512, SHA512_224, "
                "SHA512_256, SHA3_224, SHA3_256, SHA3_384, SHA3_512 or SM3"};
}

// What every operation leaves for get_faultmap(), and the refusal of an argument's type.
constexpr const char* kLastCode =
    " The outcome is also the calling thread's last return code, read back by get_faultmap(). "
    "An argument of another type than the one declared (None where it is not optional, a bool "
    "for an int) raises TypeError and leaves the code as it was.";

// How a signature fails: the codes by the first step that fails (file, password, container,
// digest, key, text), and the module's test mode.
std::string signing_failures(const char* no_key, const char* also) {
    // no_key is spliced right after the 5005 digest clause, and `also` right after the 5001
    // clause. With sign_pkcs1's " or a file without a private key", such a file reads as 5005. The
    // chain starts from a std::string, so every + is a string concatenation, and kLastCode always
    // closes the text.
    return std::string(
               "On failure \"\", with the code 5010 (SM_RTN_CERT_NOT_FOUND) for a file that is "
               "missing, a folder or no PKCS#12 container, a wrong password, and a path, password "
               "or text that cannot be encoded (or a path or password holding a NUL); 5005 "
               "(SM_RTN_INVALID_PARAM) for a digest of another name") +
           no_key + "; 5001 (SM_RTN_ERROR) for any other failure" + also +
           ". With the module's `test_mode` True the failure is raised instead (FileNotFoundError "
           "and other OSErrors naming the file, ValueError, UnicodeEncodeError), the code 5001." +
           kLastCode;
}

}  // namespace

// sign() documents a SignResult with its own errorcode. Its help has no test_mode paragraph and no
// kLastCode sentence, and it is the only entry that describes keeping the key between calls.
std::string sign_help() {
    // This is the only description with a title; all the SigmoraCore entries pass an empty one.
    return query_help(
        {.title = "Signs `text` with the certificate file `path` opened with `password`.",
         .about = "The signature is a detached PKCS#7 signed-data structure (SHA-256, one "
                  "signer, no signed attributes, the signer's certificate inside) over the text's "
                  "UTF-8 bytes in canonical form (a line feed counts as carriage return plus line "
                  "feed), DER in Base64; the text travels beside it. The file's key is kept for "
                  "the next signatures with the same file and password (clear_key_cache() and "
                  "Korvex.logout() drop it), but the file is looked at every time: one that is "
                  "gone fails, one that changed is read again. It signs without the interpreter "
                  "lock.",
         .params = {{"signid", "str",
                     "the signer's id, the login settings' `signid`, which names the signer to "
                     "the broker: taken as it is (any value) and not signed; the certificate "
                     "inside the signature is what the broker checks"},
                    {"text", "str", "the text to sign"},
                    {"path", "str",
                     "the PKCS#12 (.p12, .pfx) file of the user's key and certificate"},
                    {"password", "str",
                     "the file's password: used to open it, never kept, never shown in a result"}},
         .returns = "SignResult",
         .result = "isok True: `sign_data` the signature, `errorcode` 0 (SM_RTN_SUCCESS), "
                   "`errormsg` \"\". Otherwise isok False, `sign_data` \"\", `errormsg` what "
                   "failed (never the password) and `errorcode` 5010 (SM_RTN_CERT_NOT_FOUND) for a "
                   "file that is missing, a folder or no PKCS#12 container, a wrong password, and "
                   "a path, password or text that cannot be encoded (or a path or password holding "
                   "a NUL); 5001 (SM_RTN_ERROR) for a file without a private key and any other "
                   "failure; a failure about an argument names it (\"... surrogates not "
                   "allowed in path\", \"path holds a NUL character\"). TypeError when `text`, "
                   "`path` or `password` is not a str (\"text must be str, not int\").",
         .example = "from korvex.core.sign import Sign\nr = Sign().sign(\"A123456789\", \"text\", "
                    "\"user.p12\", \"password\")\nprint(r.isok, r.errorcode, r.errormsg)"});
}

// No key is kept here. The parameter order pfx_file, pfx_password, hash_algorithm, plaintext is
// the order the example call passes its arguments in.
std::string sign_pkcs1_help() {
    // The `also` part adds the 5001 cases of a non-RSA key and of the SHAKE digests to the shared
    // failure paragraph.
    return query_help(
        {.title = "",
         .about = "Signs the UTF-8 bytes of `plaintext` with the RSA key of a PKCS#12 file: a "
                  "PKCS#1 v1.5 signature over their digest. The file is read for the call; no key "
                  "is kept. It signs without the interpreter lock.",
         .params = {pfx_file("str"),
                    pfx_password("str"),
                    hash_algorithm("str", "of the text"),
                    {"plaintext", "str", "the text to sign"}},
         .returns = "str",
         .result = "The signature in Base64, the code 0 (SM_RTN_SUCCESS). " +
                   signing_failures(" or a file without a private key",
                                    " (a key that is not RSA; SHAKE128 and SHAKE256, which need a "
                                    "size)"),
         .example = "from korvex.sigmora.sigmoracore import SigmoraCore\ns = "
                    "SigmoraCore.sign_pkcs1(\"user.p12\", \"password\", \"SHA256\", \"text\")\n"
                    "print(s or SigmoraCore.get_faultmap())"});
}

// sign_pkcs7 passes an empty no_key, so a file without a private key is listed in its `also` under
// 5001, not under 5005 as in sign_pkcs1.
std::string sign_pkcs7_help() {
    // `detached` is the only bool parameter. Its default is False, and a value without a truth
    // value is among the 5001 failures listed below.
    return query_help(
        {.title = "",
         .about = "Signs `plaintext` with the key (RSA or EC) of a PKCS#12 file: a PKCS#7 "
                  "signed-data structure (one signer, no signed attributes, the signer's "
                  "certificate inside) over the text's UTF-8 bytes in canonical form (a line feed "
                  "counts as carriage return plus line feed), with the text embedded or detached. "
                  "The file is read for the call; no key is kept. It signs without the "
                  "interpreter lock.",
         .params = {pfx_file("str"),
                    pfx_password("str"),
                    hash_algorithm("str", "of the text"),
                    {"plaintext", "str", "the text to sign"},
                    {"detached", "bool",
                     "True: the text is left out of the structure (it travels beside it); False "
                     "(default): embedded. Read by its truth value"}},
         .returns = "str",
         .result = "The structure, DER in Base64, the code 0 (SM_RTN_SUCCESS). " +
                   signing_failures("",
                                    " (a file without a private key; SHAKE128 and SHAKE256, which "
                                    "need a size; a `detached` without a truth value)"),
         .example = "from korvex.sigmora.sigmoracore import SigmoraCore\ns = "
                    "SigmoraCore.sign_pkcs7(\"user.p12\", \"password\", \"SHA256\", \"text\", "
                    "detached=True)\nprint(s or SigmoraCore.get_faultmap())"});
}

// parse_cert has its own failure codes (5040 for text that is no certificate, 5005 for no source),
// so it does not use signing_failures.
std::string parse_cert_help() {
    // kLastCode is wrapped in std::string because the result otherwise starts with adjacent
    // literals, and adding two const char* pointers would not compile. The wrap turns + into a
    // string concatenation, and the same holds in generate_key_pair and generate_csr.
    return query_help(
        {.title = "",
         .about = "Reads a certificate: that of the PKCS#12 file `pfx_file` opened with "
                  "`pfx_password` when both are given, else the DER certificate `base64_cert`.",
         .params = {{"pfx_file", "Optional[str]",
                     "the PKCS#12 (.p12, .pfx) file; read only together with `pfx_password`"},
                    {"pfx_password", "Optional[str]", "its password, never kept or shown"},
                    {"base64_cert", "Optional[str]",
                     "a DER certificate in Base64 (blanks and line breaks allowed), read when the "
                     "file and its password are not both given"}},
         .returns = "dict",
         .result = "Ten keys: `subject` and `issuer` (texts such as \"CN=A123456789,C=TW\"), "
                   "`serial_number` (int), `version` (\"v3\"), `public_key` (PEM), "
                   "`not_valid_before`, `not_valid_after` (ISO 8601 texts), "
                   "`signature_algorithm`, `signature_hash_algorithm` and `signature` (hex); the "
                   "code 0 (SM_RTN_SUCCESS). On failure an empty dict, with the code 5010 "
                   "(SM_RTN_CERT_NOT_FOUND) for a file that cannot be opened with the password or "
                   "holds no certificate, 5040 (SM_RTN_INVALID_CERT) for Base64 text that is no "
                   "certificate (or has bytes after one), 5005 (SM_RTN_INVALID_PARAM) when neither "
                   "source is given. Raised, the code 5001 (SM_RTN_ERROR): binascii.Error or "
                   "ValueError for text that is not Base64, ValueError for a certificate whose key "
                   "it cannot describe (such as Ed25519); the module's `test_mode` changes "
                   "nothing here." +
                   std::string(kLastCode),
         .example = "from korvex.sigmora.sigmoracore import SigmoraCore\nc = "
                    "SigmoraCore.parse_cert(\"user.p12\", \"password\")\nprint(c.get(\"subject\"), "
                    "c.get(\"not_valid_after\"), SigmoraCore.get_faultmap())"});
}

// The key_length text maps 521 and 512 to the same curve, P-521. Any other number, or None, is
// described as 5005.
std::string generate_key_pair_help() {
    // Unlike the signing entries, this help gives no test_mode paragraph; its only raised case is
    // covered by kLastCode's TypeError sentence.
    return query_help(
        {.title = "",
         .about = "Makes a new key pair, an EC key or an RSA key (exponent 65537) as `key_length` "
                  "says; nothing is kept. It works without the interpreter lock.",
         .params = {{"key_length", "Optional[int]",
                     "256 (curve P-256), 384 (P-384), 521 or 512 (P-521), or the RSA bits 1024, "
                     "2048, 3072 or 4096"}},
         .returns = "str",
         .result =
             "JSON text on one line, {\"private_key\": \"<unencrypted PKCS#8 PEM>\", "
             "\"public_key\": \"<PEM>\"}, the code 0 (SM_RTN_SUCCESS). \"\" with the code 5005 "
             "(SM_RTN_INVALID_PARAM) for None or another length, 5001 (SM_RTN_ERROR) when "
             "the crypto library refuses to make the key." +
             std::string(kLastCode),
         .example = "import json\nfrom korvex.sigmora.sigmoracore import SigmoraCore\npair = "
                    "json.loads(SigmoraCore.generate_key_pair(2048))\n"
                    "print(pair[\"public_key\"])"});
}

// Its key_length entry refers to generate_key_pair(), yet a length that function refuses is
// documented here as 5040, not as generate_key_pair's own 5005.
std::string generate_csr_help() {
    // hash_algorithm("Optional[str]", "the request is signed with") gives "the digest the request
    // is signed with, in any case: ...".
    return query_help(
        {.title = "",
         .about = "Makes a new key pair, through generate_key_pair(key_length), and a PKCS#10 "
                  "certificate signing request over its public key, signed with it.",
         .params = {{"key_length", "Optional[int]", "the key, as generate_key_pair() takes it"},
                    hash_algorithm("Optional[str]", "the request is signed with"),
                    {"subject", "Optional[dict]",
                     "the subject's entries in the dict's order, each a text under one of the keys "
                     "COUNTRY_NAME, STATE_OR_PROVINCE_NAME, LOCALITY_NAME, ORGANIZATION_NAME, "
                     "ORGANIZATIONAL_UNIT_NAME, COMMON_NAME, EMAIL_ADDRESS (other keys are "
                     "skipped); None or {} for an empty subject"}},
         .returns = "str",
         .result =
             "JSON text on one line, {\"private_key\": ..., \"public_key\": ..., \"csr\": "
             "\"<PEM request>\"}, the code 0 (SM_RTN_SUCCESS). \"\" with the code 5040 "
             "(SM_RTN_INVALID_CERT) when no key pair came (a `key_length` generate_key_pair() "
             "refuses), 5005 (SM_RTN_INVALID_PARAM) for `hash_algorithm` None or of another "
             "name, 5001 (SM_RTN_ERROR) for a subject value holding a NUL. Raised, the code "
             "5001: ValueError for a value the name's rules refuse (a COUNTRY_NAME not two "
             "characters long, a non-ASCII EMAIL_ADDRESS) and for SHAKE128 or SHAKE256; "
             "TypeError for a subject value that is not a str." +
             std::string(kLastCode),
         .example = "from korvex.sigmora.sigmoracore import SigmoraCore\nr = "
                    "SigmoraCore.generate_csr(2048, \"SHA256\", {\"COMMON_NAME\": \"A123456789\", "
                    "\"COUNTRY_NAME\": \"TW\"})\nprint(r or SigmoraCore.get_faultmap())"});
}

// This is the only entry with empty params and without the kLastCode sentence. It documents 5001
// as the value before a thread's first operation.
std::string get_faultmap_help() {
    // No .example is given, so the designated initializer leaves that field at its default.
    return query_help(
        {.title = "",
         .about = "The calling thread's last return code: the outcome of the last SigmoraCore "
                  "operation that this thread ran. Each thread has its own.",
         .params = {},
         .returns = "int",
         .result = "0 (SM_RTN_SUCCESS), or one of the codes of ErrCode (korvex.sigmora.faultmap); "
                   "5001 (SM_RTN_ERROR) before the thread ran any operation."});
}

}  // namespace korvex::py
