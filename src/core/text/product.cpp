/*
 * Classifies product ids by a digit run and checks that exchange and symbol codes are non-empty
 * printable ASCII.
 */
#include "core/text/product.h"

namespace korvex::text {

char product_kind(std::string_view id) {
    size_t run = 0;
    // Scanning starts past the three-byte root, so an id of three bytes or fewer gives 'F'.
    for (size_t i = 3; i < id.size(); ++i) {
        run = (id[i] >= '0' && id[i] <= '9') ? run + 1 : 0;
        if (run >= 3) return 'O';
    }
    return 'F';
}

namespace {

bool printable_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

}  // namespace

bool valid_symbol(std::string_view exchange, std::string_view symbol) {
    return printable_token(exchange) && printable_token(symbol);
}

}  // namespace korvex::text
