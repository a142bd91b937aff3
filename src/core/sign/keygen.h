// New key pairs and PKCS#10 certificate signing requests, written as PEM texts inside one-line
// JSON objects. The private key leaves unencrypted, in the result only; nothing is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure/result.h"
#include "core/sign/handles.h"

namespace korvex::sign {

// What a key length selects: an EC curve (256, 384, 521, and 512 as P-521) or an RSA modulus
// (1024, 2048, 3072, 4096 bits, exponent 65537). nullopt for any other length.
struct KeySpec {
    const char* curve;  // null for RSA
    size_t rsa_bits;
};
std::optional<KeySpec> key_spec_for(long long key_length);

struct KeyPairPem {
    std::string private_key;  // unencrypted PKCS#8
    std::string public_key;   // SubjectPublicKeyInfo
};

// kInvalidValue when the crypto layer refuses to generate; kCrypto when encoding fails.
Result<KeyPairPem> generate_key_pair(const KeySpec& key_spec);

// The object {"k": "v", ...} on one line, members in the given order, ", " and ": " between.
std::string json_object(const std::vector<std::pair<std::string, std::string>>& members);

// A PEM private key without a password; kCrypto when it cannot be read.
Result<PkeyPtr> read_private_key(std::string_view pem);

// Subject keys (COUNTRY_NAME, ..., EMAIL_ADDRESS) to their attribute NIDs; NID_undef otherwise.
int subject_nid(std::string_view key);

// Appends one attribute as an RDN of its own. kInvalidValue for a value holding a NUL (it would
// be cut short); kCrypto when the attribute's rules refuse the value (a country code that is not
// two characters, a non-ASCII e-mail address).
Result<void> add_subject_attribute(X509_NAME* name, int nid, std::string_view value);

// A version-0 request over the key's public half, signed with `md`; the PEM text.
// kInvalidValue when the crypto layer refuses to build or sign it; kCrypto when encoding fails.
Result<std::string> build_csr(EVP_PKEY* key, const EVP_MD* md, const X509_NAME* subject);

}  // namespace korvex::sign
