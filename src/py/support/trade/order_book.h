// The order book of a protocol object: five dictionaries holding one live record per order under
// every key it has acquired, the sequence counter and the amendments awaiting their answer; with
// the field names and texts its steps write, and its new records. Needs the interpreter lock,
// which nothing here releases.
#pragma once

#include <nanobind/nanobind.h>

#include "core/trade/order_rules.h"
#include "core/trade/sequence.h"
#include "py/support/trade/order_protocol.h"
#include "py/support/trade/pending_amendments.h"

namespace korvex::py {

namespace nb = nanobind;

struct OrderBook {
    nb::dict seq_data, new_seq_data, orderno_data, match_data, networkid_data;
    trade::SequenceCounter counter;
    PendingAmendments pending;  // what amendments not yet answered wrote into their orders
};

// Interned record field names the shared steps and the rules read and write.
// clang-format off
#define KORVEX_BOOK_NAMES(X)                                                                  \
    X(seq) X(orderno) X(exectype) X(note) X(ordertype) X(ordercondition) X(price)            \
    X(orderstatus) X(statuscode) X(mdate) X(rawstatus) X(matchqty) X(delqty) X(nomatchqty)  \
    X(ae) X(odrmedia) X(order_src) X(tradedate) X(op) X(aeflag) X(loginid) X(orderqty)      \
    X(ordertime) X(networkid)
// clang-format on
struct BookNames {
#define KORVEX_BOOK_NAME(n) PyObject* n = nullptr;
    KORVEX_BOOK_NAMES(KORVEX_BOOK_NAME)
#undef KORVEX_BOOK_NAME
};
const BookNames& book_names();

// Status texts, codes and markers as interpreter texts, made on first use and kept for the life
// of the process. Status texts and codes are indexed by trade::Status.
inline constexpr int kStatusCount = static_cast<int>(trade::Status::MatchedPart) + 1;
struct BookTexts {
    PyObject* status_text[kStatusCount]{};
    PyObject* status_code[kStatusCount]{};
    PyObject *ordering, *ordering_cancel, *ordering_del, *ordering_change;
    PyObject *start_code, *cancel_code, *del_code, *change_code, *rejected_code, *rejected_prefix;
    PyObject* sent_marker;
};
const BookTexts& book_texts();

// A new record of the book's class `name`: what the protocol module's namespace holds under it.
nb::object book_record(const OrderProtocol& p, PyObject* name);

}  // namespace korvex::py
