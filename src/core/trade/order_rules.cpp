/*
 * Applies domestic order reports and match reports to an order record, returning changes to its
 * quantities, a Status and markers that the caller appends to rawstatus. The markers feed later
 * calls through OrderState::rawstatus: apply_match_report adds kMarkEarlyFill when a fill arrives
 * before kMarkAcked, and apply_order_report then picks after_fill_status instead of plain_status.
 * The order in which reports arrive therefore changes their outcome. All arithmetic runs through
 * one Quantities per call and returns through checked.
 */
#include "core/trade/order_rules.h"

#include "core/trade/quantity.h"
#include "core/trade/vocabulary.h"

namespace korvex::trade {

namespace {

bool has(std::string_view s, char c) {
    return s.find(c) != std::string_view::npos;
}

// Status of a booked record that holds no "e": the report speaks for itself.
Status plain_status(const OrderState& s, std::string_view ex, std::int64_t rest,
                    std::int64_t nomatchqty) {
    // A delete on a filled order is OrderedDel only under condition "R"; without fills, nothing
    // left open (nomatchqty 0) reads as OrderedCancel.
    if (ex == kDeleteOrder) {
        if (s.matchqty > 0)
            return s.ordercondition == "R" ? Status::OrderedDel : Status::OrderedCancel;
        return nomatchqty == 0 ? Status::OrderedCancel : Status::OrderedDel;
    }
    if (ex == kChangeOrder) {
        // A change that finds the order already filled through its whole rest becomes Matched.
        if (s.matchqty > 0 && rest <= 0) return Status::Matched;
        return Status::OrderedChange;
    }
    return reported_status(ex);
}

// Status of a booked record that holds "e": fills came before the new-order report, so the
// status follows from the fills and the order condition.
Status after_fill_status(const OrderState& s, std::string_view ex, std::int64_t rest,
                         std::int64_t delqty) {
    const std::string_view cond = s.ordercondition;
    const bool r = cond == "R", i_or_f = cond == "I" || cond == "F";
    if (ex == kNewOrder) {
        if (r) {
            if (s.matchqty > 0) return rest > 0 ? Status::MatchedPart : Status::Matched;
            // With no fills under "R", the status changes only when nothing has been cancelled.
            return delqty == 0 ? Status::Ordered : Status::Keep;
        }
        if (i_or_f) {
            // Under "I" or "F", a new-order report that finds the order filled through its whole
            // rest is Matched; otherwise the rest is treated as cancelled.
            if (s.matchqty > 0 && rest <= 0) return Status::Matched;
            return Status::OrderedCancel;
        }
        return Status::Keep;
    }
    if (ex == kCancelOrder) return i_or_f ? Status::OrderedCancel : Status::Keep;
    if (ex == kChangeOrder) {
        if (i_or_f) return rest == 0 ? Status::Matched : Status::OrderedCancel;
        if (r) return s.matchqty > 0 && rest == 0 ? Status::Matched : Status::OrderedChange;
    }
    // A change under any other condition, and any other report kind, keeps the status.
    return Status::Keep;
}

}  // namespace

Status reported_status(std::string_view ex) {
    if (ex == kNewOrder) return Status::Ordered;
    if (ex == kCancelOrder) return Status::OrderedCancel;
    if (ex == kDeleteOrder) return Status::OrderedDel;
    if (ex == kChangeOrder) return Status::OrderedChange;
    if (ex == kErrorReply) return Status::FromReport;
    return Status::Keep;
}

bool is_amendment(std::string_view ex) {
    return ex == kCancelOrder || ex == kDeleteOrder || ex == kChangeOrder;
}

bool is_fill(std::string_view ex) {
    return ex == kPartMatch || ex == kFullMatch;
}

StatusPair status_pair(Status s) {
    switch (s) {
        case Status::Ordered:
            return {kOrdered, kOrderedCode};
        case Status::OrderedCancel:
            return {kOrderedCancel, kOrderedCancelCode};
        case Status::OrderedDel:
            return {kOrderedDel, kOrderedDelCode};
        case Status::OrderedChange:
            return {kOrderedChange, kOrderedChangeCode};
        case Status::Matched:
            return {kMatched, kMatchedCode};
        case Status::MatchedPart:
            return {kMatchedPart, kMatchedPartCode};
        // Keep and FromReport land here and get empty texts.
        default:
            return {};
    }
}

Result<OrderChange> apply_order_report(const OrderState& s, std::string_view ex,
                                       std::int64_t befsqty, std::int64_t leavesqty) {
    OrderChange c;
    Quantities q;
    const bool early_fill = has(s.rawstatus, kMarkEarlyFill);
    // rest is the unfilled part, before any cancellation is subtracted.
    const std::int64_t rest = q.minus(s.orderqty, s.matchqty);
    // d is what the report took off the order, for example befsqty 4 and leavesqty 1 give 3.
    const std::int64_t d = q.minus(befsqty, leavesqty);
    std::int64_t delqty = s.delqty, nomatchqty = s.nomatchqty;

    if (ex == kCancelOrder || ex == kDeleteOrder) {
        if (s.orderqty > 0) {
            // d is added only if it fits in what is still open: with orderqty 10, matchqty 4,
            // delqty 2 and d 3, delqty becomes 5 and nomatchqty 1; with d 5 delqty stays 2 and
            // nomatchqty is 4.
            if (q.minus(q.minus(rest, delqty), d) >= 0) c.delqty = delqty = q.plus(delqty, d);
            c.nomatchqty = nomatchqty = q.minus(rest, delqty);
        } else {
            // Without an order quantity there is no bound to check, so d is added as it is.
            c.delqty = delqty = q.plus(delqty, d);
        }
    } else if (ex == kNewOrder && !early_fill) {
        // After an early fill, the open quantity the fills set is left as it is.
        c.nomatchqty = nomatchqty = leavesqty;
    }

    // A frozen record still takes the quantity changes but no status or markers.
    if (s.frozen) return std::move(q).checked(std::move(c));
    c.status =
        early_fill ? after_fill_status(s, ex, rest, delqty) : plain_status(s, ex, rest, nomatchqty);
    if (ex == kNewOrder) {
        c.markers = kMarkAcked;
    } else if (is_amendment(ex)) {
        c.markers = kMarkAmended;
        // An amendment that arrives before the new-order acknowledgement is also marked
        // kMarkEarly.
        if (!has(s.rawstatus, kMarkAcked)) c.markers += kMarkEarly;
    } else if (ex == kErrorReply) {
        c.markers = kMarkError;
    }
    return std::move(q).checked(std::move(c));
}

Result<OrderChange> new_from_order_report(std::string_view ex, std::int64_t befsqty,
                                          std::int64_t leavesqty) {
    OrderChange c;
    Quantities q;
    if (ex != kErrorReply) {
        c.nomatchqty = leavesqty;
        // Only a cancel or delete counts as cancelled, by befsqty minus leavesqty.
        c.delqty = ex == kCancelOrder || ex == kDeleteOrder ? q.minus(befsqty, leavesqty) : 0;
    }
    c.status = reported_status(ex);
    if (ex == kNewOrder) c.markers = kMarkAcked;
    if (is_amendment(ex)) c.markers = {kMarkAmended, kMarkEarly};
    return std::move(q).checked(std::move(c));
}

Result<OrderChange> apply_match_report(const OrderState& s, std::string_view ex,
                                       std::int64_t matchqty) {
    OrderChange c;
    Quantities q;
    std::int64_t nomatchqty = s.nomatchqty;
    if (ex != kErrorReply) {
        // filled is the running total: the earlier fills plus this one.
        const std::int64_t filled = q.plus(s.matchqty, matchqty);
        c.matchqty = filled;
        if (s.orderqty > 0) {
            // For example, orderqty 10, filled 7 and delqty 2 leave 1 open; a negative result is
            // clamped to 0.
            const std::int64_t rest = q.minus(q.minus(s.orderqty, filled), s.delqty);
            c.nomatchqty = nomatchqty = rest > 0 ? rest : 0;
        }
    }
    // A record with no order quantity counts any fill as Matched.
    if (!s.frozen && is_fill(ex))
        c.status = s.orderqty > 0 && nomatchqty > 0 ? Status::MatchedPart : Status::Matched;
    // The fill marker is added on every call, frozen or error reply included.
    c.markers = kMarkFill;
    // This marker is what later sends apply_order_report to after_fill_status.
    if (!has(s.rawstatus, kMarkAcked)) c.markers += kMarkEarlyFill;
    return std::move(q).checked(std::move(c));
}

OrderChange new_from_match_report(std::string_view ex, std::int64_t leavesqty,
                                  std::int64_t cumqty) {
    OrderChange c;
    if (ex != kErrorReply) {
        c.nomatchqty = leavesqty;
        c.matchqty = cumqty;
    }
    // A record created from a fill is marked as filled and early, since no acknowledgement has
    // been seen.
    c.markers = {kMarkFill, kMarkEarly};
    return c;
}

}  // namespace korvex::trade
