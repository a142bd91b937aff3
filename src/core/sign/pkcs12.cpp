/*
 * Opens files through a small owning descriptor wrapper, reads them whole, and decodes the bytes
 * as a PKCS#12 container into owned key, certificate and chain handles. load_pkcs12 chains
 * read_file and open_read_pkcs12, which wipes the read bytes once parsing is done. The legacy
 * provider is loaded once, before the first parse.
 */
#include "core/sign/pkcs12.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/sync/exit_gate.h"
#include "core/sync/fork.h"

namespace korvex::sign {

namespace {

// Older PKCS#12 files use RC2-40 or 3DES, which OpenSSL 3 keeps in its legacy provider. Loading
// it with the fallbacks retained leaves the default provider active. The flag is made fresh in a
// forked child: a parent's thread may have been loading it at the fork.
sync::ForkFresh<std::once_flag> legacy_loaded;

void load_legacy_provider() {
    // call_once makes concurrent first parses load the provider a single time. Load errors are
    // cleared because a missing legacy provider only leaves the older schemes unreadable.
    std::call_once(*legacy_loaded, [] {
        OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        ERR_clear_error();
    });
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held here is closed before the other's is taken over. The other is set to
        // -1, so its destructor closes nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<OpenFile> open_file(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return Failure{FailureKind::kNulInPath, "embedded null byte"};
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failure::system(errno);
    return OpenFile(fd);
}

Result<std::string> read_rest(const OpenFile& file) {
    std::string out;
    char buf[16384];
    for (;;) {
        // Reads from the current offset to end of file. An interrupted read is retried, and any
        // other error drops what was read so far.
        ssize_t n = ::read(file.fd(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure::system(errno);
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<std::string> read_file(const std::string& path) {
    auto file = open_file(path);
    if (!file.ok()) return std::move(file).failure();
    return read_rest(file.value());
}

Result<Pkcs12Contents> parse_pkcs12(std::string_view der, const std::string& password) {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    // c_str() below would end the password at a NUL, so such a password is refused before anything
    // is parsed.
    if (password.find('\0') != std::string::npos)
        return Failure{FailureKind::kInvalidValue, "password holds a NUL character"};
    load_legacy_provider();
    ERR_clear_error();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
    if (!p12)
        return Failure{FailureKind::kInvalidValue,
                       "the data is not a PKCS#12 container: " + openssl_errors()};
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* chain = nullptr;
    // On success the three outputs belong to this function, and they are moved into handles
    // straight away.
    if (!PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &chain))
        return Failure{FailureKind::kInvalidValue,
                       "the PKCS#12 container cannot be opened (damaged, or wrong password): " +
                           openssl_errors()};
    Pkcs12Contents out;
    out.key.reset(key);
    out.cert.reset(cert);
    out.chain.reset(chain);
    return out;
}

Result<Pkcs12Contents> open_read_pkcs12(std::string& bytes, const Result<std::string>& password) {
    // A password failure is returned as it is, without parsing, but the bytes are still wiped.
    Result<Pkcs12Contents> contents =
        password.ok() ? parse_pkcs12(bytes, password.value()) : password.failure();
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return contents;
}

Result<Pkcs12Contents> load_pkcs12(const std::string& path, const Result<std::string>& password) {
    auto file = read_file(path);
    if (!file.ok()) return std::move(file).failure();
    return open_read_pkcs12(file.value(), password);
}

}  // namespace korvex::sign
