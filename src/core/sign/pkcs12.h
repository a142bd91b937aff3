// Reading a PKCS#12 file (RFC 7292): the whole file, then its key, certificate and chain.
// Files made with the older encryption schemes (RC2, 3DES) open too when the legacy provider
// of the crypto library is installed.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/failure/result.h"
#include "core/sign/handles.h"

namespace korvex::sign {

struct Pkcs12Contents {
    PkeyPtr key;         // null when the container holds no private key
    X509Ptr cert;        // the certificate that goes with the key; null without a key
    X509StackPtr chain;  // every further certificate
};

// A file opened for reading; closed when its owner goes. Movable, not copyable.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// kSystem (with errno) when the file cannot be opened; kNulInPath when the path holds a NUL
// character, which would otherwise cut it short.
Result<OpenFile> open_file(const std::string& path);

// The rest of an open file as bytes; kSystem (with errno) when a read fails.
Result<std::string> read_rest(const OpenFile& file);

// open_file then read_rest.
Result<std::string> read_file(const std::string& path);

// Opens the container with the password's UTF-8 bytes. kInvalidValue when the bytes are no
// container, are damaged, or do not open with the password (also one holding a NUL).
Result<Pkcs12Contents> parse_pkcs12(std::string_view der, const std::string& password);

// The step after the file was read: a password that could not be encoded fails with its own
// failure (kEncoding, naming the argument), otherwise parse_pkcs12. The bytes are wiped either
// way.
Result<Pkcs12Contents> open_read_pkcs12(std::string& bytes, const Result<std::string>& password);

// read_file then open_read_pkcs12.
Result<Pkcs12Contents> load_pkcs12(const std::string& path, const Result<std::string>& password);

}  // namespace korvex::sign
