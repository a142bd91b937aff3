// A trading client's orders and amendments: order() and replace_order(), with their checks in a
// fixed order, the signature and the one write of the frame (order_writer.h); and the helpers a
// client's fill steps use. Called on the application's thread with the interpreter lock held,
// released while a request waits at the login gate or for the write lock, waits for the socket
// to take its frame, or signs. The path of an order is told in the README.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

#include "py/support/trade/trade_client.h"

namespace korvex::py {

namespace nb = nanobind;

// order(obj) and replace_order(obj): the request's result record (DOrderResponse), refused or
// sent.
nb::object order(nb::handle self, const TradeClientTable& t, nb::handle obj);
nb::object replace_order(nb::handle self, const TradeClientTable& t, nb::handle obj);

// Helpers for a client's fill steps.
// Copies the attributes `names` of `from` onto `to`.
void copy_fields(nb::handle to, nb::handle from, std::initializer_list<const char*> names);
// The open/close flag sent with a new order: "2" for a day trade (its `kelmark` is "Y"), else
// the order's own.
nb::object open_close_flag(nb::handle obj);
// Type, price, quantity and condition of an amendment `rec` whose exectype is set: from the
// booked order or the request, as its kind asks.
void fill_amended_terms(const TradeClientTable& t, nb::handle rec, nb::handle obj,
                        nb::handle booked);
// The login user id of the client's settings.
nb::object login_id(nb::handle self);

}  // namespace korvex::py
