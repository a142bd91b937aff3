// The report handlers of an order protocol object: an order report, a fill and a server's
// rejection, each applied to the order book. Needs the interpreter lock and holds it throughout
// each, which makes each atomic against the other thread.
#pragma once

#include <nanobind/nanobind.h>

#include <span>

#include "py/support/trade/order_book.h"
#include "py/support/trade/order_protocol.h"

namespace korvex::py {

namespace nb = nanobind;

// Applies an order report to the book; returns the order's record. The order is found by its
// sequence text (the table's `key` field, else `seq` trimmed), else by its order number. A booked
// record is read by the rules first, then takes `changed` (on a confirmed change), `booked`, `seq`
// if the table says so, and the change; a new-order report files it under its network id and
// order number. An order the book lacks gets a new record with `opened`, `seq` and the change,
// filed under each key it has. Either record then takes `both` and the time stamp. Last, when
// the sequence text names an amendment of the booked order waiting for its answer, an error
// report refuses it (what it wrote goes back) and any other report takes it.
nb::object parse_reply(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq);
// Applies one fill; returns (order record, match record), or None for a fill already applied.
// The match record takes `match`. The order is found by `seq` trimmed, else by order number; a
// booked record is read by the rules first, then takes the order number, trade date, `seq` when
// it has none, the time stamp, network id, `booked` and the change. An order the book lacks gets
// a new record with `opened`, `seq`, the time stamp and the change, filed under each key. A
// fill is remembered as seen only once it has been applied, and an empty execution id is never
// taken as a repeat.
nb::object parse_match(const OrderProtocol& p, OrderBook& b, std::span<const nb::object> v,
                       nb::handle seq);

// Marks the record of the request numbered `seq` as refused by the server (an amendment's
// written fields go back); None when the number is empty or the book holds no such request.
nb::object reject(OrderBook& b, nb::handle returncode, nb::handle message, nb::handle seq);

}  // namespace korvex::py
