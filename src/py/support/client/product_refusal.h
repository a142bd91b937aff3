// The refusal of a foreign product that the symbol check did not take (an order's, a quote
// query's). Needs the interpreter lock.
#pragma once

#include <nanobind/nanobind.h>

#include "py/support/interp/args.h"

namespace korvex::py {

// The client's `words`, followed by what was wrong where the exchange or the symbol was no text
// ("無此商品權限: exchange must be an exchange code (str), not int").
inline nb::str product_refusal_text(const char* words, nb::handle exchange, nb::handle symbol) {
    return refusal_text(words, {{exchange, "exchange", "an exchange code (str)"},
                                {symbol, "symbol", "a symbol (str)"}});
}

}  // namespace korvex::py
