// Sending a request through an order protocol object: the static encoders; the request read,
// checked and encoded, then numbered, framed and booked; and order_send as the native entry the
// trading clients take. Needs the interpreter lock and holds it throughout.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "core/trade/request_frame.h"
#include "py/support/trade/order_book.h"
#include "py/support/trade/order_protocol.h"

namespace korvex::py {

namespace nb = nanobind;

// The `(obj)` / `(anything, obj)` encoders, static methods of the protocol class.
nb::bytes convert_to_bytes(const OrderProtocol& p, nb::args args, nb::kwargs kwargs);
nb::str convert_to_str(const OrderProtocol& p, nb::args args, nb::kwargs kwargs);

// What sending a request gives: its sequence number (text) and its frame.
struct SentRequest {
    nb::object seq;
    trade::RequestFrame frame;
};

// A request read and checked, with its frame's body and, for a new order, its record (every
// field but `seq`): all of sending it that needs neither its number nor the book.
struct PreparedRequest {
    enum class Kind { kNewOrder, kCancel, kChange, kReduce, kOther };
    nb::handle request;
    Kind kind = Kind::kOther;
    std::string body;
    nb::object record;  // a new order's, filed once it is numbered and framed
};

// Numbers the request, builds its frame and only then books it, so a request that cannot be
// framed leaves no pending order behind. A field holding a control character, a price that is
// not a number, a quantity that is not a whole number within trade::kMaxRequestLots or a body
// too long for its frame (naming the field to blame, core/wire/too_long.h; all before a number
// is drawn, by prepare_request), or a number that no longer fits the header field, is refused
// with ValueError; an amendment of an order the book lacks with KeyError.
SentRequest send_request(const OrderProtocol& p, OrderBook& b, nb::handle request);
PreparedRequest prepare_request(const OrderProtocol& p, nb::handle request);
SentRequest send_prepared(const OrderProtocol& p, OrderBook& b, const PreparedRequest& r);
// order_send: (seq, msg, plain), the frame as written and as built.
nb::tuple send_order(const OrderProtocol& p, OrderBook& b, nb::handle request);

// order_send of a protocol class as its native entry (native_entry.h), for the trading clients,
// in its two steps: `prepare` runs whatever send_request does before it numbers (reading the
// request, and making a new order's record, may run interpreter code: a record's setter or an
// application's own class), `send` the rest, which runs no interpreter code of the package's own
// (the client's write lock is held then). Each gives 0 with `out` filled, or -1 with the
// interpreter's error set. Taken only where obj.order_send gives the class's own method.
inline constexpr const char* kNativeOrderSend = "_native_order_send";
struct NativeOrderSend {
    int (*prepare)(PyObject* protocol, PyObject* request, PreparedRequest* out) noexcept;
    int (*send)(PyObject* protocol, const PreparedRequest* request, SentRequest* out) noexcept;
};

}  // namespace korvex::py
