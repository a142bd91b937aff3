// Product-id rules shared by the quote and trade clients.
#pragma once

#include <string_view>

namespace korvex::text {

// Product-kind code of a domestic product id: "O" (option) when the id carries a strike,
// that is when it holds a run of at least three digits after its three-letter root;
// "F" (future) otherwise.
char product_kind(std::string_view product_id);

// An exchange code and symbol a foreign request may carry: both non-empty, printable ASCII,
// no blank and no field separator.
bool valid_symbol(std::string_view exchange, std::string_view symbol);

}  // namespace korvex::text
