// Reading an X.509 certificate's main details as texts.
#pragma once

#include <string>
#include <string_view>

#include "core/failure/result.h"
#include "core/sign/handles.h"

namespace korvex::sign {

struct CertificateFields {
    std::string subject;     // RFC 4514
    std::string issuer;      // RFC 4514
    std::string serial_hex;  // hexadecimal, "-" first when negative
    std::string version;     // "v1", "v2" or "v3"
    std::string public_key;  // SubjectPublicKeyInfo PEM
    std::string not_before;  // YYYY-MM-DDTHH:MM:SS+00:00
    std::string not_after;
    std::string signature_algorithm;  // registered name of the OID, else the dotted OID
    std::string signature_hash;       // lower case: sha256, sha3-256, ...
    std::string signature;            // lower-case hex
};

// One DER certificate; kInvalidValue when the bytes are not exactly one certificate.
Result<X509Ptr> parse_der_certificate(std::string_view der);

// kCrypto when a detail cannot be given (unknown version, key or signature hash, such as the
// hash of an Ed25519 signature, which has none).
Result<CertificateFields> describe_certificate(X509* cert);

// RFC 4514 form of a name: last RDN first, multi-valued RDNs joined by "+".
std::string rfc4514_name(const X509_NAME* name);

}  // namespace korvex::sign
