// The domestic futures quote client's requests: its snapshot queries, its registrations and
// unregistrations (quote_requests.h runs them) and the replay of its registrations after each
// connect. The module's tables give a row per method; the lists of registered products are the
// client's fields "i<key>_subscribes", one per kind. Run on the caller's thread with the
// interpreter lock held (the replay on the connection's, at its log-in); what they release,
// quote_requests.h says.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "py/support/quote/quote_client.h"

namespace korvex::py::pelquin {

namespace nb = nanobind;

// The data kinds, as indices into the core's kinds (core/quote/kinds.h).
enum Kind { k020, k021, k022, k023, k060, k080, k082 };

struct QueryRow {
    const char* name;
    const char* doc;
    const char* what;  // what it asks, for its help
    Kind kind;
    const char* tag;
    const char* answer_word;
    bool empty_is_ok;  // an empty answer is a success without data
};

struct SubscribeRow {
    const char* name;
    const char* doc;
    const char* what;         // the real-time data it starts or stops, for its help
    const char* listed;       // the method that returns its list, for its help
    bool reg;                 // register (else unregister)
    bool index_pair;          // (kind, index) parameters; the kind is sent as given
    bool x_test;              // X products use the X codes of the group's kinds
    int capacity;             // kind whose list is checked against the capacity, or -1
    std::vector<Kind> kinds;  // kinds of the group, in frame and list order
    const char* tag;
    const char* end_word;
    const char* failure_line;
    const char* failure_text;
};

// A method that returns one of the subscription lists.
struct ListRow {
    const char* name;
    const char* list;  // the client's field
    const char* tag;   // its log lines
    const char* doc;
};

// Makes the names the requests read (the lists' fields, korvex.core.common) when the module
// loads.
void make_request_names();

// The result class of a query: "DTickDataTradeResponse".
std::string response_of(const QueryRow& row);

// The query of `row` for `productid`, answered as run_query answers.
nb::object query(nb::handle self, const QuoteClientTable& t, const QueryRow& row,
                 nb::handle productid);
// The registration or unregistration of `row`: `kind_arg` and `productid` are the kind and the
// index of an index pair, else `kind_arg` is none. Answered as run_subscription answers.
nb::object subscribe(nb::handle self, const QuoteClientTable& t, const SubscribeRow& row,
                     nb::handle kind_arg, nb::handle productid);

// Registers every stored subscription again on `socket`, lists in the fixed kind order, entries
// in list order. Each list is walked over a copy.
void replay(nb::handle self, nb::handle socket);

}  // namespace korvex::py::pelquin
