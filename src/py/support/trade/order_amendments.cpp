/*
 * Finds the booked order an amendment names, then writes the sent amendment into it. mark_pending
 * saves the fields it will overwrite, copies the request's values, sets the kind's status code and
 * text, and files the record under the amendment's own sequence number.
 */
#include "py/support/trade/order_amendments.h"

#include <array>
#include <span>

#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/trade/book_ops.h"

namespace korvex::py {

using Kind = PreparedRequest::Kind;

nb::object amended_order(const OrderProtocol& p, const OrderBook& b, nb::handle request) {
    nb::object orderno = get_attr(request, book_names().orderno);
    nb::handle booked;
    // An empty orderno skips the lookup unless the protocol keys orders by it, so it ends in
    // KeyError like an unknown number.
    if (p.t->empty_orderno_is_key || !is_empty_text(orderno))
        booked = find(b.orderno_data, orderno);
    if (!booked) {
        PyErr_SetObject(PyExc_KeyError, orderno.ptr());
        throw nb::python_error();
    }
    return nb::borrow(booked);
}

void mark_pending(const OrderProtocol& p, OrderBook& b, nb::handle booked, nb::handle request,
                  Kind kind, const nb::str& seq, std::string_view seq_text) {
    const BookNames& n = book_names();
    const BookTexts& t = book_texts();
    const std::array<PyObject*, 4> terms = {n.ordertype, n.ordercondition, n.price, n.note};
    std::span<PyObject* const> written = terms;
    // A cancel or reduction writes only note, the array's last term.
    if (kind != Kind::kChange) written = written.last(1);
    // This runs before the copies below so that what the record held is saved first.
    b.pending.sent(seq_text, booked, written);
    for (PyObject* name : written) copy_attr(booked, request, name);
    set_attr(booked, n.statuscode,
             kind == Kind::kCancel   ? t.cancel_code
             : kind == Kind::kChange ? t.change_code
                                     : p.reduce_code);
    set_attr(booked, n.orderstatus,
             kind == Kind::kCancel   ? t.ordering_cancel
             : kind == Kind::kChange ? t.ordering_change
                                     : t.ordering_del);
    // A reduction leaves rawstatus as it was.
    if (kind != Kind::kReduce) set_attr(booked, n.rawstatus, t.sent_marker);
    file(b.new_seq_data, seq, booked);
}

}  // namespace korvex::py
