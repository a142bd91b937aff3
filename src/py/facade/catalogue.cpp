// The catalogues (catalogue.h): their table, each download, and the getters.
#include "py/facade/catalogue.h"

namespace korvex::facade {

namespace {

// The first of the user's accounts, in the order of the login reply. With no account this
// raises StopIteration, whose text is empty.
nb::object first_account(nb::handle settings) {
    nb::object accounts = settings.attr("accounts").attr("values")();
    nb::object it = nb::steal(PyObject_GetIter(accounts.ptr()));
    if (!it.is_valid()) throw nb::python_error();
    PyObject* first = PyIter_Next(it.ptr());
    if (!first) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
        throw nb::python_error();
    }
    return nb::steal(first);
}

enum class CatalogueKey { KindId, ExchangeSymbol, Exchange };

struct Catalogue {
    const char* path;  // request path; with by_account, followed by the first account's ids
    bool by_account;
    const char* prefix;  // on_error prefix of a failed download
    const char* holder;  // holder class, whose attribute of the same name keeps the map
    const char* record;  // record class built from each row
    CatalogueKey key;
};

constexpr Catalogue kCatalogues[] = {
    {"/Q47", false, "_ini_products q47 -Exception ", "Hestivals", "Hestival", CatalogueKey::KindId},
    {"/glyphora?brokerid=", true, "_ini_products glyphora -Exception ", "Abrodexs", "Abrodex",
     CatalogueKey::ExchangeSymbol},
    {"/exchange", false, "_ini_products exchange -Exception ", "EXCHANGES", "EXCHANGE",
     CatalogueKey::Exchange},
};

nb::object catalogue_key(nb::handle record, CatalogueKey key) {
    switch (key) {
        case CatalogueKey::KindId:
            return record.attr("kind_id");
        case CatalogueKey::Exchange:
            return record.attr("exchange");
        case CatalogueKey::ExchangeSymbol:
            break;
    }
    nb::object exchange = record.attr("exchange");
    nb::object symbol = record.attr("symbol");
    for (nb::handle part : {exchange.ptr(), symbol.ptr()}) {
        if (!PyUnicode_Check(part.ptr())) {
            PyErr_Format(PyExc_TypeError, "exchange and symbol must be str, not %.200s",
                         Py_TYPE(part.ptr())->tp_name);
            throw nb::python_error();
        }
    }
    return concat(concat(exchange, nb::str("|")), symbol);
}

// One download: a reply that is not ok leaves the map as it was; a parsed reply installs a new
// map that keeps every row stored before a failing one.
void download(nb::handle self, const SessionView& view, const Catalogue& c) {
    try {
        nb::object path = c.by_account ? account_query(view, c.path) : nb::str(c.path);
        nb::object reply = view.httpclient.attr("post")(path, "");
        if (!is_true(reply.attr("ok"))) return;
        nb::object rows = reply_json(reply);
        nb::dict map;
        nb::setattr(global(c.holder), c.holder, map);
        nb::object make = global(c.record);
        for (nb::handle row : rows) {
            nb::object record = make(row);
            map[catalogue_key(record, c.key)] = record;
        }
    } catch (...) {
        nb::str text = prefixed(c.prefix, guarded_failure());
        view.log(text);
        py::tell_on_error(self, text);
    }
}

nb::object holder_map(const char* holder) {
    return global(holder).attr(holder);
}

}  // namespace

// "/glyphora?brokerid=..&actno=..": the broker and account of the first account.
nb::object account_query(const SessionView& view, const char* path) {
    nb::object account = first_account(view.settings);
    return concat(
        concat(concat(nb::str(path), query_value(account.attr("company"))), nb::str("&actno=")),
        query_value(account.attr("actno")));
}

void ini_products(nb::handle self) {
    const SessionView view = current_view(self);
    for (const Catalogue& c : kCatalogues) download(self, view, c);
}

// Logged in, with a foreign service granted.
bool foreign_allowed(const std::optional<SessionView>& view) {
    if (!view) return false;
    return is_true(view->settings.attr("auth_brostel")) ||
           is_true(view->settings.attr("auth_orvane"));
}

nb::object get_domestic_products(nb::handle self) {
    if (!logged_in(self)) return nb::none();
    return holder_map("Hestivals");
}

nb::object get_foreign_products(nb::handle self) {
    return foreign_allowed(logged_in_view(self)) ? holder_map("Abrodexs") : nb::none();
}

nb::object get_exchanges(nb::handle self) {
    return foreign_allowed(logged_in_view(self)) ? holder_map("EXCHANGES") : nb::none();
}

}  // namespace korvex::facade
