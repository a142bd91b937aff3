/*
 * Turns an X.509 certificate into text fields through OpenSSL: parse_der_certificate makes the
 * handle, describe_certificate reads subject, issuer, serial, version, key, validity and signature
 * from it, and rfc4514_name writes names with the helpers above. Every OpenSSL allocation is held
 * by an owner from handles.h, and the error queue is cleared before and after the work so entries
 * left by earlier calls do not mix into its messages.
 */
#include "core/sign/certificate.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/sync/exit_gate.h"

namespace korvex::sign {

namespace {

using Fields = Result<CertificateFields>;

// The attribute types RFC 4514 names by a short name; all others are written as dotted OIDs.
const char* short_name(int nid) {
    switch (nid) {
        case NID_commonName:
            return "CN";
        case NID_localityName:
            return "L";
        case NID_stateOrProvinceName:
            return "ST";
        case NID_organizationName:
            return "O";
        case NID_organizationalUnitName:
            return "OU";
        case NID_countryName:
            return "C";
        case NID_streetAddress:
            return "STREET";
        case NID_domainComponent:
            return "DC";
        case NID_userId:
            return "UID";
        default:
            return nullptr;
    }
}

std::string dotted_oid(const ASN1_OBJECT* obj) {
    char buf[128];
    // With no_name set to 1 the OID is always numeric; OBJ_obj2txt returns the full length, which
    // can exceed the buffer, so the copy is capped at the 127 characters written.
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : "";
}

std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first: byte 0x3c gives "3c".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

// Escapes a value as RFC 4514 section 2.4 asks.
std::string escape_value(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // A NUL becomes the hex pair \00, not a backslash and the byte.
        if (c == '\0') {
            out += "\\00";
            continue;
        }
        if (c == '\\' || c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' ||
            (i == 0 && (c == '#' || c == ' ')) || (i + 1 == v.size() && c == ' '))
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string attribute_value(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    unsigned char* raw = nullptr;
    // The result is the UTF-8 length, or negative on failure; utf8 owns raw on both paths.
    int n = ASN1_STRING_to_UTF8(&raw, data);
    OpensslBytes utf8(raw);
    if (n >= 0) return escape_value({reinterpret_cast<char*>(utf8.get()), static_cast<size_t>(n)});

    // A type without a text form: "#" and the hex of its DER.
    ERR_clear_error();
    std::string out = "#";
    Asn1TypePtr type(ASN1_TYPE_new());
    unsigned char* der_raw = nullptr;
    // The value is wrapped in an ASN1_TYPE with its own tag so the DER carries tag and length; if
    // wrapping fails len stays 0 and the value is "#" alone.
    int len = type && ASN1_TYPE_set1(type.get(), ASN1_STRING_type(data), data)
                  ? i2d_ASN1_TYPE(type.get(), &der_raw)
                  : 0;
    OpensslBytes der(der_raw);
    if (len > 0) out += hex(der.get(), static_cast<size_t>(len));
    return out;
}

std::string iso_time(const ASN1_TIME* t, bool* ok) {
    std::tm tm{};
    // Only failure touches *ok, so one flag can gather several calls.
    if (!ASN1_TIME_to_tm(t, &tm)) {
        *ok = false;
        return {};
    }
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

std::string rfc4514_name(const X509_NAME* name) {
    std::string out;
    const int count = X509_NAME_entry_count(name);
    int set = -1;
    // Entries are walked from last to first; one with the same set number as the one before joins
    // it with "+", else "," separates them, so C, O, CN in sets 0, 1, 2 give "CN=..,O=..,C=..".
    for (int i = count - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        int this_set = X509_NAME_ENTRY_set(e);
        if (!out.empty()) out += this_set == set ? "+" : ",";
        set = this_set;
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
        const char* sn = short_name(OBJ_obj2nid(obj));
        out += sn ? std::string(sn) : dotted_oid(obj);
        out += "=";
        out += attribute_value(e);
    }
    return out;
}

Result<X509Ptr> parse_der_certificate(std::string_view der) {
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const auto* end = p + der.size();
    // d2i_X509 advances p past what it read; p must reach end, so bytes after one certificate are
    // refused too.
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert || p != end) {
        // Empties the error queue; its text is not kept.
        openssl_errors();
        return Failure{FailureKind::kInvalidValue, "not a DER X.509 certificate"};
    }
    return cert;
}

Result<CertificateFields> describe_certificate(X509* cert) {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    ERR_clear_error();
    CertificateFields f;
    f.subject = rfc4514_name(X509_get_subject_name(cert));
    f.issuer = rfc4514_name(X509_get_issuer_name(cert));

    // The serial goes through a BIGNUM for its hex form; BN_bn2hex writes upper-case digits.
    BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    OpensslString serial_hex(serial ? BN_bn2hex(serial.get()) : nullptr);
    // A failed conversion leaves serial or serial_hex null and ends here.
    if (!serial_hex) return Failure{FailureKind::kCrypto, "cannot read the serial number"};
    f.serial_hex = serial_hex.get();

    // The stored version is one less than its name: 0 is v1.
    switch (X509_get_version(cert)) {
        case X509_VERSION_1:
            f.version = "v1";
            break;
        case X509_VERSION_2:
            f.version = "v2";
            break;
        case X509_VERSION_3:
            f.version = "v3";
            break;
        default:
            return Failure{FailureKind::kCrypto, "unknown certificate version"};
    }

    EVP_PKEY* key = X509_get0_pubkey(cert);
    BioPtr pem(BIO_new(BIO_s_mem()));
    // The key is written as PEM into a memory BIO, then copied out by bio_text.
    if (!key || !pem || !PEM_write_bio_PUBKEY(pem.get(), key))
        return Failure{FailureKind::kCrypto, "unsupported public key: " + openssl_errors()};
    f.public_key = bio_text(pem.get());

    bool ok = true;
    // Both times are read before the flag is checked, so a failure of either fails the call.
    f.not_before = iso_time(X509_get0_notBefore(cert), &ok);
    f.not_after = iso_time(X509_get0_notAfter(cert), &ok);
    if (!ok) return Failure{FailureKind::kCrypto, "invalid validity time"};

    const X509_ALGOR* alg = nullptr;
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, &alg, cert);
    const ASN1_OBJECT* alg_oid = nullptr;
    X509_ALGOR_get0(&alg_oid, nullptr, nullptr, alg);
    int alg_nid = OBJ_obj2nid(alg_oid);
    // A known OID gives its long name, such as sha256WithRSAEncryption; an unknown one falls back
    // to dotted form.
    f.signature_algorithm = alg_nid != NID_undef ? OBJ_nid2ln(alg_nid) : dotted_oid(alg_oid);

    int md_nid = NID_undef;
    // md_nid is the hash inside the signature scheme; NID_undef means the scheme names none.
    if (!X509_get_signature_info(cert, &md_nid, nullptr, nullptr, nullptr) || md_nid == NID_undef)
        return Failure{FailureKind::kCrypto, "the signature algorithm " + f.signature_algorithm +
                                                 " names no separate hash"};
    const char* md_name = OBJ_nid2sn(md_nid);
    if (!md_name) return Failure{FailureKind::kCrypto, "unknown signature hash"};
    // The short name is lower-cased, so SHA256 becomes sha256.
    for (const char* c = md_name; *c; ++c)
        f.signature_hash.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));

    // sig->length counts the bytes of the signature bit string.
    f.signature = hex(sig->data, static_cast<size_t>(sig->length));
    // Clears whatever the successful calls left queued.
    ERR_clear_error();
    return f;
}

}  // namespace korvex::sign
