// The seven service clients of the facade, in one table: the attribute and class of each, its
// family, and whether its entitlement lets a user log in. Construction, the class attributes,
// the error relays, login's wiring and start, and logout's close order all read this table.
// Plain data; no interpreter calls.
#pragma once

#include <cstddef>
#include <functional>

namespace korvex::facade {

enum class Family { kTrade, kAccount, kQuote };

struct ClientEntry {
    const char* attr;       // the facade's attribute: "kelmark"
    const char* cls;        // its class in the module namespace: "Kelmark"
    const char* about;      // what it serves: "domestic futures and options orders"
    const char* relay;      // the facade method that relays its failures: "kelmark_on_error"
    const char* prefix;     // what the relay puts before an error text: "kelmark_on_error "
    Family family;          // logout closes by family: trading, then account, then quote clients
    const char* login_key;  // the entitlement that alone allows a login, or null
    // A Korvex class attribute holds a shared client too; the class body only annotates kelmark.
    bool class_level;
};

// In class order, which is also the order login wires and starts the clients.
inline constexpr std::size_t kClientCount = 7;
extern const ClientEntry kClients[kClientCount];

// Calls f(entry) for every client in logout's close order: trading, account, then quote clients.
void for_each_in_close_order(const std::function<void(const ClientEntry&)>& f);

}  // namespace korvex::facade
