/*
 * Maps key lengths to EC curves or RSA sizes, makes key pairs and PKCS#10 requests as PEM text,
 * and builds the one-line JSON objects those texts go out in. key_spec_for feeds
 * generate_key_pair, while subject_nid and add_subject_attribute fill an X509_NAME that build_csr
 * signs with a key from read_private_key. Each crypto step clears the error queue first, so a
 * failure message starts from that step.
 */
#include "core/sign/keygen.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>

#include "core/sync/exit_gate.h"

namespace korvex::sign {

// Only the listed lengths give a spec. 512 selects P-521 just as 521 does, so both give the same
// curve. An RSA spec has a null curve and the length as its bit count: 2048 gives {nullptr, 2048}.
std::optional<KeySpec> key_spec_for(long long key_length) {
    switch (key_length) {
        case 256:
            return KeySpec{"P-256", 0};
        case 384:
            return KeySpec{"P-384", 0};
        case 521:
        case 512:
            return KeySpec{"P-521", 0};
        case 1024:
        case 2048:
        case 3072:
        case 4096:
            return KeySpec{nullptr, static_cast<size_t>(key_length)};
        default:
            return std::nullopt;
    }
}

Result<KeyPairPem> generate_key_pair(const KeySpec& key_spec) {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    ERR_clear_error();
    // The curve name or bit count goes through a variadic call, so the RSA bits are passed as the
    // size_t that rsa_bits already is.
    PkeyPtr key(key_spec.curve ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", key_spec.curve)
                               : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", key_spec.rsa_bits));
    // A refused generation is reported as kInvalidValue, not as a crypto fault.
    if (!key)
        return Failure{FailureKind::kInvalidValue, "key generation refused: " + openssl_errors()};
    BioPtr priv(BIO_new(BIO_s_mem()));
    BioPtr pub(BIO_new(BIO_s_mem()));
    // Both halves are written to memory BIOs with no cipher and no password, so the private PEM is
    // unencrypted.
    if (!priv || !pub ||
        !PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_PUBKEY(pub.get(), key.get()))
        return Failure{FailureKind::kCrypto, "cannot encode the key pair: " + openssl_errors()};
    return KeyPairPem{bio_text(priv.get()), bio_text(pub.get())};
}

namespace {

void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

// Example: {{"a","b"},{"c","d"}} gives {"a": "b", "c": "d"}, and an empty list gives {}.
std::string json_object(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ", ";
        append_json_string(out, members[i].first);
        out += ": ";
        append_json_string(out, members[i].second);
    }
    out += "}";
    return out;
}

Result<PkeyPtr> read_private_key(std::string_view pem) {
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key)
        return Failure{FailureKind::kCrypto, "cannot read the private key: " + openssl_errors()};
    return key;
}

// A linear search over seven fixed names. The match is exact and case-sensitive.
int subject_nid(std::string_view key) {
    static constexpr std::pair<std::string_view, int> kKeys[] = {
        {"COUNTRY_NAME", NID_countryName},
        {"STATE_OR_PROVINCE_NAME", NID_stateOrProvinceName},
        {"LOCALITY_NAME", NID_localityName},
        {"ORGANIZATION_NAME", NID_organizationName},
        {"ORGANIZATIONAL_UNIT_NAME", NID_organizationalUnitName},
        {"COMMON_NAME", NID_commonName},
        {"EMAIL_ADDRESS", NID_pkcs9_emailAddress},
    };
    for (const auto& [name, nid] : kKeys)
        if (name == key) return nid;
    return NID_undef;
}

Result<void> add_subject_attribute(X509_NAME* name, int nid, std::string_view value) {
    // Checked before anything is added, so on this failure the name is left unchanged.
    if (value.find('\0') != std::string_view::npos)
        return Failure{FailureKind::kInvalidValue,
                       std::string(OBJ_nid2ln(nid)) + " holds a NUL character"};
    ERR_clear_error();
    // Location -1 appends at the end and set 0 starts a new RDN, so each call adds one RDN holding
    // a single attribute.
    if (!X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0))
        return Failure{FailureKind::kCrypto, "invalid value for " + std::string(OBJ_nid2ln(nid)) +
                                                 ": " + openssl_errors()};
    return success();
}

Result<std::string> build_csr(EVP_PKEY* key, const EVP_MD* md, const X509_NAME* subject) {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    ERR_clear_error();
    X509ReqPtr req(X509_REQ_new());
    // The public key is set before signing so the signature covers it. A failure at any of these
    // steps is reported as kInvalidValue.
    if (!req || !X509_REQ_set_version(req.get(), 0) ||
        !X509_REQ_set_subject_name(req.get(), subject) || !X509_REQ_set_pubkey(req.get(), key) ||
        X509_REQ_sign(req.get(), key, md) <= 0)
        return Failure{FailureKind::kInvalidValue, "cannot build the request: " + openssl_errors()};
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (!pem || !PEM_write_bio_X509_REQ(pem.get(), req.get()))
        return Failure{FailureKind::kCrypto, "cannot encode the request: " + openssl_errors()};
    return bio_text(pem.get());
}

}  // namespace korvex::sign
