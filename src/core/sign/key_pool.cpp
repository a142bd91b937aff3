#include "core/sign/key_pool.h"

#include <openssl/err.h>

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

namespace korvex::sign {

namespace {

// More signers than cores cannot run at once, so more idle copies than that are never needed.
// Read as the module loads, with no once-guard that a parent's thread could hold at a fork.
const std::size_t kIdleLimit = std::max(4u, std::thread::hardware_concurrency());

std::size_t idle_limit() {
    return kIdleLimit;
}

}  // namespace

PkeyPtr KeyPool::take() const {
    {
        sync::MutexLock lock(mutex_);
        if (!idle_.empty()) {
            PkeyPtr copy = std::move(idle_.back());
            idle_.pop_back();
            return copy;
        }
    }
    if (!key_) return nullptr;
    PkeyPtr copy(EVP_PKEY_dup(key_));
    if (!copy) ERR_clear_error();
    return copy;
}

// A copy that is not kept is freed on return, outside the lock.
void KeyPool::give_back(PkeyPtr copy) const noexcept {
    sync::MutexLock lock(mutex_);
    if (idle_.size() >= idle_limit()) return;
    try {
        idle_.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
    }
}

KeyLease KeyLease::borrow(EVP_PKEY* key) {
    KeyLease lease;
    lease.key_ = key;
    return lease;
}

KeyLease KeyLease::from_pool(std::shared_ptr<const KeyPool> pool) {
    KeyLease lease;
    lease.copy_ = pool->take();
    lease.key_ = lease.copy_ ? lease.copy_.get() : pool->original();
    lease.pool_ = std::move(pool);
    return lease;
}

KeyLease::KeyLease(KeyLease&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)),
      copy_(std::move(other.copy_)),
      pool_(std::move(other.pool_)) {}

KeyLease& KeyLease::operator=(KeyLease&& other) noexcept {
    if (this != &other) {
        release();
        key_ = std::exchange(other.key_, nullptr);
        copy_ = std::move(other.copy_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

void KeyLease::release() {
    if (copy_ && pool_) pool_->give_back(std::move(copy_));
    copy_.reset();
    pool_.reset();
    key_ = nullptr;
}

}  // namespace korvex::sign
