// The rules by which order reports ("300") and match reports ("301") move an order record:
// quantities, status and event markers. Pure functions over the few record fields the rules
// read; the caller owns the record and writes back what an OrderChange names. A quantity the
// arithmetic cannot hold fails the rule (kOverflow, quantity.h) before anything is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure/result.h"

namespace korvex::trade {

enum class Status : std::uint8_t {
    Keep,        // status text and code stay
    FromReport,  // copy the report's own status text and code
    Ordered,
    OrderedCancel,
    OrderedDel,
    OrderedChange,
    Matched,
    MatchedPart,
};

struct StatusPair {
    std::string_view text, code;
};
// REQUIRES: s is neither Keep nor FromReport.
StatusPair status_pair(Status s);

// The record fields the rules read, as they are before the report.
struct OrderState {
    std::int64_t orderqty = 0, matchqty = 0, delqty = 0, nomatchqty = 0;
    std::string_view ordercondition;
    std::string_view rawstatus;
    bool frozen = false;  // statuscode is "9948"
};

// What a report changes; unset quantities stay as they are.
struct QuantityChange {
    std::optional<std::int64_t> matchqty, delqty, nomatchqty;
    Status status = Status::Keep;
};
struct OrderChange : QuantityChange {
    std::string markers;  // appended to rawstatus
};

// The status a report names by its own kind: new order, cancel, reduce and change confirm the
// request; an error report carries its own status; any other kind keeps the status.
Status reported_status(std::string_view exectype);
bool is_amendment(std::string_view exectype);  // cancel, reduce or change
bool is_fill(std::string_view exectype);       // part or full match

// An order report on a booked record. befsqty/leavesqty are the report's.
Result<OrderChange> apply_order_report(const OrderState& s, std::string_view exectype,
                                       std::int64_t befsqty, std::int64_t leavesqty);
// An order report for an order the book does not hold: the new record's values.
Result<OrderChange> new_from_order_report(std::string_view exectype, std::int64_t befsqty,
                                          std::int64_t leavesqty);
// A fill of `matchqty` on a booked record.
Result<OrderChange> apply_match_report(const OrderState& s, std::string_view exectype,
                                       std::int64_t matchqty);
// A fill for an order the book does not hold (no arithmetic: it cannot fail).
OrderChange new_from_match_report(std::string_view exectype, std::int64_t leavesqty,
                                  std::int64_t cumqty);

}  // namespace korvex::trade
