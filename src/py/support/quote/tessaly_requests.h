// The stock quote client's requests: its snapshot queries, its registrations and
// unregistrations (quote_requests.h runs them) and the replay of its registrations after each
// connect. The module's tables give a row per method. An item may be held under several
// subscription kinds at once: the list `subscribes` holds each item once, and a hidden field maps
// it to the kinds it is held under; an unsubscribe drops only its own kind, and the replay
// registers exactly the kinds held. Run on the caller's thread with the interpreter lock held
// (the replay on the connection's, at its log-in); what they release, quote_requests.h says.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <span>

#include "core/quote/stock_batch.h"
#include "py/support/quote/quote_client.h"

namespace korvex::py::tessaly {

namespace nb = nanobind;

struct QueryRow {
    const char* name;
    const char* summary;
    const char* item_doc;
    const char* example;  // an item of its kind, for its help
    char transcode;
    quote::stock::Reply queue;
    const char* response;
};

// The subscription kinds; a kind's number is its bit in an item's held kinds.
enum SubKind { kListedStock, kOtcStock, kListedIndex, kOtcIndex };

// The request codes an item is registered under for one subscription kind.
struct KindCodes {
    std::array<char, 3> codes;
    int count;
};

struct SubscribeRow {
    const char* name;
    const char* doc;
    const char* what;     // what it registers, for its help
    const char* example;  // an item of its kind, for its help
    bool reg;
    SubKind kind;
    const char* tag;   // begin and end log lines
    const char* line;  // failure line: on_error and log get it + the error's text
    const char* text;  // failure result
};

// The query of `row` for `item`, answered as run_query answers.
nb::object query(nb::handle self, const QuoteClientTable& t, const QueryRow& row, nb::handle item);
// The registration or unregistration of `row` for `item` (exactly a str), under the codes
// `kinds[row.kind]`, answered as run_subscription answers.
nb::object subscribe(nb::handle self, const QuoteClientTable& t, std::span<const KindCodes> kinds,
                     const SubscribeRow& row, nb::handle item);

// Registers every listed item again under exactly the kinds it is held under (`kinds`, by
// SubKind), in list order. The list is walked over a copy, so the application may change it
// meanwhile.
void replay(nb::handle self, nb::handle socket, std::span<const KindCodes> kinds);

// Gives the client no held kinds (its constructor, and its close with the lists).
void clear_held_kinds(nb::handle self);

}  // namespace korvex::py::tessaly
