// A process-wide store of opened PKCS#12 files, so a signature with a known file costs the key
// operation only. An entry is keyed by the file's identity (device, inode, size, modification
// and change times to the nanosecond) and by an HMAC-SHA256 of the password under a random key
// made once per process; the password itself is never kept. A lookup opens the file every
// time, so a file that is gone or unreadable fails exactly as a fresh read would, a changed or
// replaced file is read again, and only a container that opened with the same password is
// served from memory (a wrong password is always tried against the file). At most
// kKeyStoreEntries entries; the least recently used goes first.
//
// Thread-safe. The store's lock covers the lookup and the insert only: the contents are shared
// and immutable, and signers on several threads at once each borrow a copy of the key from
// the entry's pool (key_pool.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "core/failure/result.h"
#include "core/sign/key_pool.h"
#include "core/sign/pkcs12.h"

namespace korvex::sign {

inline constexpr std::size_t kKeyStoreEntries = 8;

// An opened container as the store keeps it: its contents, and the copies of its key that
// signers borrow.
struct KeptPkcs12 {
    explicit KeptPkcs12(Pkcs12Contents opened)
        : contents(std::move(opened)), keys(contents.key.get()) {}
    const Pkcs12Contents contents;
    const KeyPool keys;
};

using SharedPkcs12 = std::shared_ptr<const KeptPkcs12>;

// As load_pkcs12, with the same failures in the same order, served from the store when the
// same file opened with the same password before. A success is kept.
Result<SharedPkcs12> load_pkcs12_kept(const std::string& path, const Result<std::string>& password);

// Drops every entry. A signing under way keeps its key until it ends.
void clear_key_store();

}  // namespace korvex::sign
