// The foreign quote client's waiting queries on its client object (core/quote/awaited_replies.h):
// a query waits for the record of its kind and contract, and the receive thread hands a record
// of a completed reply only to the query that waits for it. Runs with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "core/quote/awaited_replies.h"

namespace korvex::py {

namespace nb = nanobind;

// The waiting queries of the client `self`, made at first use.
std::shared_ptr<quote::foreign::AwaitedReplies> awaited_replies(nb::handle self);

// What a query waits for: the record of `kind` for `contract`, on its client's `replies`.
struct AwaitedReply {
    std::shared_ptr<quote::foreign::AwaitedReplies> replies;
    int kind = -1;
    quote::foreign::ContractKey contract;
};

// A query's wait for its record, from its construction (before the request is written) to its
// destruction.
class Awaiting {
  public:
    explicit Awaiting(const AwaitedReply& awaited)
        : awaited_(awaited), ticket_(awaited.replies->wait(awaited.kind, awaited.contract)) {}
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;
    ~Awaiting() { awaited_.replies->leave(awaited_.kind, ticket_); }

    // Whether `record`, taken from the reply queue, is the one handed to this query.
    bool is_answer(nb::handle record) const;

  private:
    const AwaitedReply& awaited_;
    quote::foreign::AwaitedReplies::Ticket ticket_;
};

// Whether the held record `record` of `kind`, from a completed reply, goes to the query that
// waits for its contract (its fields exchage, symbol, ym, strike and cp); it then counts as
// handed over. A record whose contract cannot be read goes to no query, and the error is raised.
bool hand_over(quote::foreign::AwaitedReplies& replies, int kind, nb::handle record);
// Whether `record`, handed over, is still waited for: false once its query stopped waiting.
bool still_awaited(const quote::foreign::AwaitedReplies& replies, int kind, nb::handle record);

}  // namespace korvex::py
