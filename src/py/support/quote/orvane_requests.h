// The foreign futures quote client's requests: its snapshot queries, its registration and
// unregistration of a contract (quote_requests.h runs them) and the replay of its registered
// contracts after each connect. The module's tables give a row per method; the registered
// contracts are the client's list `subscribes`, of FContract records. Run on the caller's thread
// with the interpreter lock held (the replay on the connection's, at its log-in); what they
// release, quote_requests.h says.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "core/quote/foreign.h"
#include "py/support/quote/quote_client.h"

namespace korvex::py::orvane {

namespace nb = nanobind;

struct QueryRow {
    const char* name;
    const char* doc;
    const char* what;  // what it asks, for its help
    quote::foreign::KindIndex kind;
    const char* tag;
};

struct SubscribeRow {
    const char* name;
    const char* doc;
    bool reg;
    const char* tag;      // begin and finished lines
    const char* failure;  // on_error and log text of a caught error
    const char* answer;   // result text of a caught error
};

// The result class of a query: "FTickDataTradeResponse".
std::string response_of(const QueryRow& row);

// query_tick_data_<kind>(exchange, symbol, ym, strike, cp), answered as run_query answers.
nb::object query(nb::handle self, const QuoteClientTable& t, const QueryRow& row,
                 nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle strike,
                 nb::handle cp);
// subscribe / unsubscribe(exchange, symbol, ym, cp, strike): five exact texts, answered as
// run_subscription answers.
nb::object subscribe(nb::handle self, const QuoteClientTable& t, const SubscribeRow& row,
                     nb::handle exchange, nb::handle symbol, nb::handle ym, nb::handle cp,
                     nb::handle strike);

// Registers every stored contract of the list `t.subscribe_list` again on `socket`, in list
// order, walking a copy.
void replay(nb::handle self, const QuoteClientTable& t, nb::handle socket);

}  // namespace korvex::py::orvane
