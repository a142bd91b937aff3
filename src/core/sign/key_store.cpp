#include "core/sign/key_store.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/sync/exit_gate.h"
#include "core/sync/fork.h"
#include "core/sync/locks.h"

namespace korvex::sign {

namespace {

using Digest = std::array<unsigned char, 32>;

struct FileIdentity {
    dev_t dev;
    ino_t ino;
    off_t size;
    long long mtime_sec, mtime_nsec;
    long long ctime_sec, ctime_nsec;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open regular file; nullopt for anything else, which is never kept.
std::optional<FileIdentity> identity_of(const OpenFile& file) {
    struct stat st;
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

class KeyStore {
  public:
    // The key of the password digests, made at first use; null when the random generator
    // failed, and then nothing is kept.
    const unsigned char* digest_key() {
        sync::MutexLock lock(mutex_);
        if (!keyed_) {
            keyed_ = true;
            Digest k;
            if (RAND_priv_bytes(k.data(), static_cast<int>(k.size())) == 1)
                digest_key_ = k;
            else
                ERR_clear_error();
        }
        return digest_key_ ? digest_key_->data() : nullptr;
    }

    SharedPkcs12 find(const FileIdentity& file, const Digest& password) {
        sync::MutexLock lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.matches(file, password); });
        if (it == entries_.end()) return nullptr;
        std::rotate(entries_.begin(), it, it + 1);
        return entries_.front().contents;
    }

    // Replaces the entry of the same file and password, and those of earlier versions of the
    // same file, which can never be served again.
    void insert(const FileIdentity& file, const Digest& password, SharedPkcs12 contents) {
        std::vector<Entry> dropped;  // freed after the lock is let go
        sync::MutexLock lock(mutex_);
        auto replaced = [&](const Entry& e) {
            return e.matches(file, password) ||
                   (e.file.dev == file.dev && e.file.ino == file.ino && !(e.file == file));
        };
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (replaced(*it)) {
                dropped.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        entries_.insert(entries_.begin(), Entry{file, password, std::move(contents)});
        while (entries_.size() > kKeyStoreEntries) {
            dropped.push_back(std::move(entries_.back()));
            entries_.pop_back();
        }
    }

    void clear() {
        std::vector<Entry> dropped;
        sync::MutexLock lock(mutex_);
        dropped.swap(entries_);
    }

  private:
    struct Entry {
        FileIdentity file;
        Digest password;
        SharedPkcs12 contents;
        bool matches(const FileIdentity& f, const Digest& p) const {
            return file == f && CRYPTO_memcmp(password.data(), p.data(), p.size()) == 0;
        }
    };

    sync::Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);  // most recently used first
    bool keyed_ GUARDED_BY(mutex_) = false;
    std::optional<Digest> digest_key_ GUARDED_BY(mutex_);
};

// Never destroyed: keys must not be freed at exit after the crypto library cleaned up. A forked
// child starts with an empty store and a key of its own: a parent's thread may have held the
// store's lock, or a pool's, at the fork.
sync::ForkFresh<KeyStore> the_store;

KeyStore& store() {
    return *the_store;
}

std::optional<Digest> password_digest(const std::string& password) {
    const unsigned char* key = store().digest_key();
    if (!key) return std::nullopt;
    Digest out;
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key, static_cast<int>(out.size()),
              reinterpret_cast<const unsigned char*>(password.data()), password.size(), out.data(),
              &size) ||
        size != out.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

}  // namespace

Result<SharedPkcs12> load_pkcs12_kept(const std::string& path,
                                      const Result<std::string>& password) {
    auto file = open_file(path);
    if (!file.ok()) return std::move(file).failure();
    const auto before = identity_of(file.value());
    const auto digest = before && password.ok() ? password_digest(password.value()) : std::nullopt;
    if (digest) {
        if (SharedPkcs12 kept = store().find(*before, *digest)) return kept;
    }
    auto bytes = read_rest(file.value());
    if (!bytes.ok()) return std::move(bytes).failure();
    auto contents = open_read_pkcs12(bytes.value(), password);
    if (!contents.ok()) return std::move(contents).failure();
    auto shared = std::make_shared<const KeptPkcs12>(std::move(contents).value());
    // A file that changed while it was read is not kept.
    if (digest && identity_of(file.value()) == before) store().insert(*before, *digest, shared);
    return shared;
}

void clear_key_store() {
    const sync::NativeWork work;  // never under the exit's cleanup (exit_gate.h)
    store().clear();
}

}  // namespace korvex::sign
