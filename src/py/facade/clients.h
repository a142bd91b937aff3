// The seven service clients of the facade, in one table: the attribute and class of each, its
// family, and whether its entitlement lets a user log in. Construction, the class attributes,
// the error relays, login's wiring and start, and logout's close order all read this table.
// Plain data; no interpreter calls.
#pragma once

namespace korvex::facade {

enum class Family { kTrade, kAccount, kQuote };

struct ClientEntry {
    const char* attr;       // the facade's attribute: "kelmark"
    const char* cls;        // its class in the module namespace: "Kelmark"
    const char* relay;      // the facade method that relays its reports: "kelmark_on_error"
    const char* prefix;     // what the relay puts before a report: "kelmark_on_error "
    Family family;          // logout closes by family: trading, then account, then quote clients
    const char* login_key;  // the entitlement that alone allows a login, or null
    // A Korvex class attribute holds a shared client too; the class body only annotates kelmark.
    bool class_level;
};

// In class order, which is also the order login wires and starts the clients.
inline constexpr ClientEntry kClients[] = {
    {.attr = "kelmark",
     .cls = "Kelmark",
     .relay = "kelmark_on_error",
     .prefix = "kelmark_on_error ",
     .family = Family::kTrade,
     .login_key = "auth_kelmark",
     .class_level = false},
    {.attr = "brostel",
     .cls = "Brostel",
     .relay = "brostel_on_error",
     .prefix = "brostel_on_error ",
     .family = Family::kTrade,
     .login_key = "auth_brostel",
     .class_level = true},
    {.attr = "pelquin",
     .cls = "Pelquin",
     .relay = "pelquin_on_error",
     .prefix = "pelquin_on_error ",
     .family = Family::kQuote,
     .login_key = "auth_pelquin",
     .class_level = true},
    {.attr = "orvane",
     .cls = "Orvane",
     .relay = "orvane_on_error",
     .prefix = "orvane_on_error ",
     .family = Family::kQuote,
     .login_key = "auth_orvane",
     .class_level = true},
    {.attr = "tessaly",
     .cls = "Tessaly",
     .relay = "tessaly_on_error",
     .prefix = "tessaly_on_error ",
     .family = Family::kQuote,
     .login_key = nullptr,
     .class_level = true},
    {.attr = "purnell",
     .cls = "Purnell",
     .relay = "purnell_on_error",
     .prefix = "purnell_on_error ",
     .family = Family::kAccount,
     .login_key = nullptr,
     .class_level = true},
    {.attr = "halbrook",
     .cls = "Halbrook",
     .relay = "halbrook_on_error",
     .prefix = "halbrook_on_error ",
     .family = Family::kAccount,
     .login_key = nullptr,
     .class_level = true},
};

// The families in the order logout closes them.
inline constexpr Family kCloseFamilies[] = {Family::kTrade, Family::kAccount, Family::kQuote};

// Calls f(entry) for every client in logout's close order.
template <class F>
void for_each_in_close_order(F&& f) {
    for (Family family : kCloseFamilies)
        for (const ClientEntry& c : kClients)
            if (c.family == family) f(c);
}

}  // namespace korvex::facade
