// The foreign quote client's waiting queries and the records handed to them. One request names
// a contract, never a kind, and its reply carries a record of every kind: a record goes to the
// query of its kind that waits for its contract, once, and every other record is discarded, so
// the reply queues hold nothing between queries. Queries of one kind take turns, so at most one
// of each kind waits. A record is known by an opaque id its holder keeps alive (its address).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/quote/foreign.h"
#include "core/sync/locks.h"

namespace korvex::quote::foreign {

// exchange, symbol, ym, strike, cp: what a request names and a reply's contract block opens with.
using ContractKey = std::array<std::string, 5>;

class AwaitedReplies {
  public:
    using Ticket = std::uint64_t;
    using RecordId = std::uintptr_t;

    // A query of `kind` waits for the record of `contract`, from now until leave(ticket).
    Ticket wait(int kind, ContractKey contract) EXCLUDES(mu_);
    // The query of `ticket` no longer waits.
    void leave(int kind, Ticket ticket) EXCLUDES(mu_);

    // Whether a query of `kind` waits with nothing handed to it yet: only then is a record's
    // contract worth reading.
    bool waiting(int kind) const EXCLUDES(mu_);
    // Whether the record `id` of `kind`, whose contract block reads `contract` (its five fields
    // in key order), goes to the query that waits for it; it then counts as handed over, and
    // every later record of that kind is discarded until the next query waits.
    bool hand_over(int kind, const std::array<std::string_view, 5>& contract, RecordId id)
        EXCLUDES(mu_);
    // Whether the record `id`, taken from the reply queue by the query of `ticket`, is the one
    // handed to it (any other is a record handed to an earlier query, left in the queue).
    bool is_answer(int kind, Ticket ticket, RecordId id) const EXCLUDES(mu_);
    // Whether the record `id`, handed over, is still waited for: false once its query left.
    bool still_awaited(int kind, RecordId id) const EXCLUDES(mu_);

  private:
    struct Waiter {
        Ticket ticket = 0;  // 0: no query waits
        ContractKey contract;
        RecordId handed = 0;  // 0: nothing handed over yet
    };

    mutable sync::Mutex mu_;
    Ticket last_ GUARDED_BY(mu_) = 0;
    std::array<Waiter, kKindCount> waiters_ GUARDED_BY(mu_);
};

}  // namespace korvex::quote::foreign
