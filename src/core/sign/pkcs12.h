// Reading a PKCS#12 file (RFC 7292): the whole file, then its key, certificate and chain.
// Files made with the older encryption schemes (RC2, 3DES) open too when the legacy provider
// of the crypto library is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/sign/failure.h"
#include "core/sign/handles.h"

namespace korvex::sign {

struct Pkcs12Contents {
    PkeyPtr key;         // null when the container holds no private key
    X509Ptr cert;        // the certificate that goes with the key; null without a key
    X509StackPtr chain;  // every further certificate
};

// The whole file as bytes. Io (with errno) when it cannot be opened or read; NulInPath when the
// path holds a NUL character, which would otherwise cut it short.
Outcome<std::string> read_file(const std::string& path);

// Opens the container with the password's UTF-8 bytes. InvalidValue when the bytes are no
// container, are damaged, or do not open with the password (also one holding a NUL).
Outcome<Pkcs12Contents> parse_pkcs12(std::string_view der, const std::string& password);

// read_file then parse_pkcs12; a password that could not be encoded (nullopt) fails as Encoding
// after the file was read.
Outcome<Pkcs12Contents> load_pkcs12(const std::string& path,
                                    const std::optional<std::string>& password);

}  // namespace korvex::sign
