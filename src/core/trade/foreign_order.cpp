/*
 * Works out how foreign order reports and match reports change an order record's quantities and
 * status, as pure functions that return a ForeignChange or the first overflow. Reports on a booked
 * record share apply_quantities, which weighs the report's leaves and cumulative quantities
 * against the record's state. Reports for an order the book does not hold take the report's
 * quantities as they stand. Each function routes its arithmetic through one Quantities and returns
 * through checked, so an overflow anywhere yields a failure instead of a change.
 */
#include "core/trade/foreign_order.h"

#include <algorithm>

#include "core/trade/quantity.h"
#include "core/trade/vocabulary.h"

namespace korvex::trade {

namespace {

// Q1 to Q3: the open quantity falls (or, on a new-order report, is set), the filled quantity
// rises, and the cancelled quantity is the rest of the order, never below zero.
void apply_quantities(Quantities& q, ForeignChange& c, const ForeignState& s, bool new_order,
                      std::int64_t leavesqty, std::int64_t cumqty) {
    // The open quantity may only fall unless this is a new-order report: with record open 5 and
    // report leaves 7 it stays 5, but on a new-order report it becomes 7.
    const std::int64_t open = new_order || s.nomatchqty >= leavesqty ? leavesqty : s.nomatchqty;
    // The filled quantity is the larger of the record's and the report's, so a stale cumqty never
    // lowers it.
    const std::int64_t filled = s.matchqty <= cumqty ? cumqty : s.matchqty;
    c.nomatchqty = open;
    c.matchqty = filled;
    // For example, orderqty 10, open 3 and filled 5 leave delqty 2, while open 6 and filled 5 give
    // -1, which is clamped to 0.
    c.delqty = std::max<std::int64_t>(q.minus(q.minus(s.orderqty, open), filled), 0);
}

}  // namespace

std::string_view foreign_product_kind(bool two_legs, bool first_leg_future) {
    if (two_legs) return first_leg_future ? "3" : "4";
    return first_leg_future ? "1" : "2";
}

Result<ForeignChange> foreign_order_report(const ForeignState& s, std::string_view ex,
                                           std::int64_t leavesqty, std::int64_t cumqty) {
    ForeignChange c;
    Quantities q;
    // An error reply leaves every quantity unset; only a new-order report lets the open quantity
    // rise.
    if (ex != kErrorReply) apply_quantities(q, c, s, ex == kNewOrder, leavesqty, cumqty);
    c.status = reported_status(ex);
    return std::move(q).checked(std::move(c));
}

Result<ForeignChange> foreign_new_from_order_report(std::string_view ex, std::int64_t orderqty,
                                                    std::int64_t leavesqty, std::int64_t cumqty) {
    ForeignChange c;
    Quantities q;
    if (ex != kErrorReply) {
        c.nomatchqty = leavesqty;
        c.matchqty = cumqty;
        c.delqty = std::max<std::int64_t>(q.minus(q.minus(orderqty, leavesqty), cumqty), 0);
    }
    // On an error reply matchqty is unset, so filled counts as 0.
    const std::int64_t filled = c.matchqty.value_or(0);
    // For example, orderqty 10 and cumqty 4 make a part fill; cumqty 10 does not.
    const bool part = filled > 0 && q.minus(orderqty, filled) > 0;
    if (ex == kNewOrder) {
        c.status = Status::Ordered;
    } else if (ex == kCancelOrder || ex == kDeleteOrder) {
        // A cancel or delete on an order that already has fills reports the fill state rather than
        // the cancellation.
        if (filled > 0)
            c.status = part ? Status::MatchedPart : Status::Matched;
        else
            c.status = ex == kCancelOrder ? Status::OrderedCancel : Status::OrderedDel;
    } else if (ex == kChangeOrder) {
        c.status = part ? Status::MatchedPart : Status::OrderedChange;
    } else if (ex == kErrorReply) {
        // Any other report kind leaves status at Keep.
        c.status = Status::FromReport;
    }
    return std::move(q).checked(std::move(c));
}

Result<ForeignChange> foreign_match_report(const ForeignState& s, std::string_view ex,
                                           std::int64_t leavesqty, std::int64_t cumqty) {
    ForeignChange c;
    Quantities q;
    // A match report is never treated as a new-order report, so the open quantity can only fall
    // here.
    if (ex != kErrorReply) apply_quantities(q, c, s, false, leavesqty, cumqty);
    // When orderqty 10 is fully filled the status is Matched, and with 4 filled it is MatchedPart.
    if (is_fill(ex))
        c.status = q.minus(s.orderqty, c.matchqty.value_or(s.matchqty)) > 0 ? Status::MatchedPart
                                                                            : Status::Matched;
    return std::move(q).checked(std::move(c));
}

ForeignChange foreign_new_from_match_report(std::string_view ex, std::int64_t leavesqty,
                                            std::int64_t cumqty) {
    ForeignChange c;
    if (ex != kErrorReply) {
        c.nomatchqty = leavesqty;
        c.matchqty = cumqty;
        // With no order quantity known, nothing can be counted as cancelled.
        c.delqty = 0;
    }
    if (is_fill(ex)) c.status = leavesqty > 0 ? Status::MatchedPart : Status::Matched;
    return c;
}

}  // namespace korvex::trade
