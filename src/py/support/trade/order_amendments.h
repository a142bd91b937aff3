// What sending an amendment (a cancellation, reduction or change) does to the order book: the
// booked order it names, and what it writes into that order until the broker answers
// (pending_amendments.h keeps what that replaces). Needs the interpreter lock and holds it.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

#include "py/support/trade/order_book.h"
#include "py/support/trade/order_protocol.h"
#include "py/support/trade/order_requests.h"

namespace korvex::py {

namespace nb = nanobind;

// The booked order an amendment names; KeyError when the book lacks it.
nb::object amended_order(const OrderProtocol& p, const OrderBook& b, nb::handle request);

// A sent amendment of kind `kind`, numbered `seq`: the booked record takes the request's terms (a
// change) and note, what they replace saved until the broker answers, shows the request
// pending, and is filed under the amendment's own number.
void mark_pending(const OrderProtocol& p, OrderBook& b, nb::handle booked, nb::handle request,
                  PreparedRequest::Kind kind, const nb::str& seq, std::string_view seq_text);

}  // namespace korvex::py
