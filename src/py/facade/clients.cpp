// The facade's table of clients (clients.h): constant data, made before the module loads.
#include "py/facade/clients.h"

namespace korvex::facade {

// Its size is the header's kClientCount: a row more or less fails the build.
constinit const ClientEntry kClients[] = {
    {.attr = "kelmark",
     .cls = "Kelmark",
     .about = "domestic futures and options orders",
     .relay = "kelmark_on_error",
     .prefix = "kelmark_on_error ",
     .family = Family::kTrade,
     .login_key = "auth_kelmark",
     .class_level = false},
    {.attr = "brostel",
     .cls = "Brostel",
     .about = "foreign futures and options orders",
     .relay = "brostel_on_error",
     .prefix = "brostel_on_error ",
     .family = Family::kTrade,
     .login_key = "auth_brostel",
     .class_level = true},
    {.attr = "pelquin",
     .cls = "Pelquin",
     .about = "domestic futures and options quotes",
     .relay = "pelquin_on_error",
     .prefix = "pelquin_on_error ",
     .family = Family::kQuote,
     .login_key = "auth_pelquin",
     .class_level = true},
    {.attr = "orvane",
     .cls = "Orvane",
     .about = "foreign futures and options quotes",
     .relay = "orvane_on_error",
     .prefix = "orvane_on_error ",
     .family = Family::kQuote,
     .login_key = "auth_orvane",
     .class_level = true},
    {.attr = "tessaly",
     .cls = "Tessaly",
     .about = "listed and over-the-counter stock and index quotes",
     .relay = "tessaly_on_error",
     .prefix = "tessaly_on_error ",
     .family = Family::kQuote,
     .login_key = nullptr,
     .class_level = true},
    {.attr = "purnell",
     .cls = "Purnell",
     .about = "domestic futures account queries",
     .relay = "purnell_on_error",
     .prefix = "purnell_on_error ",
     .family = Family::kAccount,
     .login_key = nullptr,
     .class_level = true},
    {.attr = "halbrook",
     .cls = "Halbrook",
     .about = "foreign futures account queries",
     .relay = "halbrook_on_error",
     .prefix = "halbrook_on_error ",
     .family = Family::kAccount,
     .login_key = nullptr,
     .class_level = true},
};

namespace {

// The families in the order logout closes them.
constexpr Family kCloseFamilies[] = {Family::kTrade, Family::kAccount, Family::kQuote};

}  // namespace

// Visits each table row exactly once, because every row's family is one of the three in
// kCloseFamilies: kelmark, brostel, then purnell, halbrook, then pelquin, orvane, tessaly. f runs
// synchronously on the caller's thread. If f throws, the exception leaves this loop at once, so
// the rows after that one are not visited. A Family added to the enum must also be added to
// kCloseFamilies, or its clients are never passed to f.
void for_each_in_close_order(const std::function<void(const ClientEntry&)>& f) {
    // Each family gets one full pass over the table (3 passes of 7 rows, 21 checks). That keeps
    // the table's own order inside a family, which is why brostel follows kelmark. Sorting or
    // regrouping the table instead would change that order.
    for (Family family : kCloseFamilies)
        for (const ClientEntry& c : kClients)
            if (c.family == family) f(c);
}

}  // namespace korvex::facade
