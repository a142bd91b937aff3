// Copies of one private key, lent to signatures that run at the same time. The crypto library
// serialises every private-key operation on one key object (each takes the key's write lock
// around its blinding state), so concurrent signers each borrow a copy of their own, which
// signs exactly as the original does. A copy goes back to its pool when its lease ends.
//
// Thread-safe. The pool's lock covers taking and giving back a copy only.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/sign/handles.h"
#include "core/sync/locks.h"

namespace korvex::sign {

class KeyPool {
  public:
    // REQUIRES: key outlives the pool. A null key lends nothing.
    explicit KeyPool(EVP_PKEY* key) : key_(key) {}
    KeyPool(const KeyPool&) = delete;
    KeyPool& operator=(const KeyPool&) = delete;

    EVP_PKEY* original() const { return key_; }

    // An idle copy, else a new one; null when the key cannot be copied.
    PkeyPtr take() const EXCLUDES(mutex_);

    // Keeps the copy for the next signer, or frees it when enough copies are idle.
    void give_back(PkeyPtr copy) const noexcept EXCLUDES(mutex_);

  private:
    EVP_PKEY* key_;
    mutable sync::Mutex mutex_;
    mutable std::vector<PkeyPtr> idle_ GUARDED_BY(mutex_);
};

// The key one signature uses, for as long as the lease lives. Movable, not copyable.
class KeyLease {
  public:
    KeyLease() = default;
    // The caller's own key, used as it is (nothing else signs with it).
    static KeyLease borrow(EVP_PKEY* key);
    // A copy from the pool, or the pool's original when no copy can be made (which still signs,
    // one thread at a time); `pool` stays alive until the copy is back.
    static KeyLease from_pool(std::shared_ptr<const KeyPool> pool);

    KeyLease(KeyLease&& other) noexcept;
    KeyLease& operator=(KeyLease&& other) noexcept;
    KeyLease(const KeyLease&) = delete;
    KeyLease& operator=(const KeyLease&) = delete;
    ~KeyLease() { release(); }

    EVP_PKEY* get() const { return key_; }

  private:
    void release();

    EVP_PKEY* key_ = nullptr;
    PkeyPtr copy_;                         // set when key_ is a copy that goes back
    std::shared_ptr<const KeyPool> pool_;  // where it goes back to
};

}  // namespace korvex::sign
