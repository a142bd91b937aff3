// Signing a text with the key of a PKCS#12 file: a bare PKCS#1 v1.5 signature, or a PKCS#7
// signed-data structure (one signer, no signed attributes, text embedded or detached). The
// file is read and opened for the call, or taken from the key store (key_store.h) when the
// input asks for it; the results and failures are the same either way.
#pragma once

#include <string>
#include <string_view>

#include "core/failure/result.h"
#include "core/sign/codes.h"

namespace korvex::sign {

// Where the key comes from: the file, read for this call only, or the key store.
enum class KeySource { ReadForCall, KeyStore };

// The password and the text are their UTF-8 bytes, or the failure (kEncoding, naming the
// argument) of one that could not be encoded, which the signing fails with at the step that
// needs it.
struct SignInput {
    std::string path;               // file name bytes
    Result<std::string> password;   // UTF-8
    std::string hash;               // upper-cased digest name (UTF-8)
    Result<std::string> plaintext;  // UTF-8
    KeySource keys = KeySource::ReadForCall;
};

// Steps in order: file, password, container, digest, key, text, signature. The Base64 of the
// signature, or the first failure.
Result<std::string> sign_pkcs1(const SignInput& in);

// As sign_pkcs1 up to the text; the result is the Base64 of the DER ContentInfo. The content is
// signed (and embedded) in canonical text form, see canonical_text.
Result<std::string> sign_pkcs7(const SignInput& in, bool detached);

// The return code a failed signing leaves: file, container and encoding failures 5010, an
// unknown digest 5005, anything else 5001; a missing key is 5005 for PKCS#1 only.
inline int signing_code(FailureKind kind, bool pkcs1) {
    switch (kind) {
        case FailureKind::kSystem:
        case FailureKind::kNulInPath:
        case FailureKind::kInvalidValue:
        case FailureKind::kEncoding:
            return kCertNotFound;
        case FailureKind::kNoDigest:
            return kInvalidParam;
        case FailureKind::kNoKey:
            return pkcs1 ? kInvalidParam : kError;
        default:
            return kError;
    }
}

// S/MIME canonical text: every line feed not already after a carriage return gets one. All
// other bytes, a lone carriage return included, stay as they are.
std::string canonical_text(std::string_view text);

}  // namespace korvex::sign
