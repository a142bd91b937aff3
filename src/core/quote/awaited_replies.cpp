/*
 * Tracks, under one mutex, one waiter per kind: a ticket, the contract it waits for and the id of
 * the record handed over. A later wait replaces the earlier one, and hand_over fills the slot
 * once.
 */
#include "core/quote/awaited_replies.h"

#include <utility>

namespace korvex::quote::foreign {

AwaitedReplies::Ticket AwaitedReplies::wait(int kind, ContractKey contract) {
    sync::MutexLock lock(mu_);
    // Tickets start at 1, since 0 marks an empty slot.
    waiters_[kind] = {.ticket = ++last_, .contract = std::move(contract)};
    return last_;
}

void AwaitedReplies::leave(int kind, Ticket ticket) {
    sync::MutexLock lock(mu_);
    // Clears only the caller's own wait, so a late leave keeps a newer query's slot.
    if (waiters_[kind].ticket == ticket) waiters_[kind] = {};
}

bool AwaitedReplies::waiting(int kind) const {
    sync::MutexLock lock(mu_);
    return waiters_[kind].ticket != 0 && waiters_[kind].handed == 0;
}

bool AwaitedReplies::hand_over(int kind, const std::array<std::string_view, 5>& contract,
                               RecordId id) {
    sync::MutexLock lock(mu_);
    Waiter& w = waiters_[kind];
    if (w.ticket == 0 || w.handed != 0) return false;
    for (std::size_t i = 0; i < contract.size(); ++i)
        if (contract[i] != w.contract[i]) return false;
    w.handed = id;
    return true;
}

bool AwaitedReplies::is_answer(int kind, Ticket ticket, RecordId id) const {
    sync::MutexLock lock(mu_);
    return waiters_[kind].ticket == ticket && waiters_[kind].handed == id;
}

bool AwaitedReplies::still_awaited(int kind, RecordId id) const {
    sync::MutexLock lock(mu_);
    return waiters_[kind].ticket != 0 && waiters_[kind].handed == id;
}

}  // namespace korvex::quote::foreign
