// The three catalogues (domestic products, foreign products, exchanges): downloaded once per
// login into process-wide holders, each download guarded on its own, and handed out as they are.
// Runs on the caller's thread (login); each download waits for the web API with the
// interpreter lock released, and Ctrl-C ends that wait.
#pragma once

#include <optional>

#include "py/facade/context.h"
#include "py/facade/life.h"

namespace korvex::facade {

// Korvex._ini_products: downloads the three catalogues one by one. A download that raises is
// logged and passed to on_error, and the next one still runs.
void ini_products(nb::handle self);

// The catalogues as the facade hands them out: none while logged out, and the foreign ones
// only with a foreign service granted.
nb::object get_domestic_products(nb::handle self);
nb::object get_foreign_products(nb::handle self);
nb::object get_exchanges(nb::handle self);

// What the foreign contract query shares with the downloads. account_query:
// `path` followed by the first account's broker id, "&actno=" and its account number (the
// user's first account, in the order of the login reply: StopIteration, with an empty text,
// when there is none). foreign_allowed: logged in, with a foreign service granted.
nb::object account_query(const SessionView& view, const char* path);
bool foreign_allowed(const std::optional<SessionView>& view);

}  // namespace korvex::facade
