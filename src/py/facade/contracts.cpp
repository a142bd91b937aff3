// The contract queries (contracts.h): one table row per query, the request, and the guard that
// turns a caught exception into the result.
#include "py/facade/contracts.h"

#include <optional>
#include <string>

#include "py/facade/catalogue.h"
#include "py/facade/life.h"
#include "py/support/interp/args.h"
#include "py/support/interp/imported.h"

namespace korvex::facade {

namespace {

struct ContractQuery {
    const char* name;      // operation name, opening every log line
    const char* response;  // result record class
    const char* record;    // contract record class built from each row
    const char* counted;   // success log line, followed by the number of records
};

constexpr ContractQuery kDomesticContracts{"get_domestic_contracts", "HestbondResponse", "Hestbond",
                                           "get_domestic_contracts -HestbondResponse "};
constexpr ContractQuery kForeignContracts{"get_foreign_contracts", "AbrobondResponse", "Abrobond",
                                          "get_foreign_contracts -GlyphbondResponse "};

nb::object contract_response(const ContractQuery& q, nb::handle ok, nb::handle error,
                             nb::handle data) {
    return global(q.response)("ok"_a = ok, "error"_a = error, "data"_a = data);
}

nb::object refused(const ContractQuery& q, nb::handle text) {
    return contract_response(q, nb::bool_(false), text, nb::none());
}
nb::object refused(const ContractQuery& q, const char* text) {
    return refused(q, nb::str(text));
}

nb::str exception_line(const ContractQuery& q, nb::handle value) {
    return prefixed((std::string(q.name) + " -Exception ").c_str(), value);
}

// Sends the request and turns the reply into the result.
nb::object request_contracts(const SessionView& view, const ContractQuery& q, nb::handle path) {
    nb::object reply = view.httpclient.attr("post")(path, "");
    if (!is_true(reply.attr("ok"))) {
        nb::object message = reply.attr("errormessage");
        view.log(exception_line(q, message));
        return contract_response(q, nb::bool_(false), message, nb::none());
    }
    nb::object rows = reply_json(reply);
    nb::object make = global(q.record);
    nb::list records;
    for (nb::handle row : rows) records.append(make(row));
    view.log(prefixed(q.counted, nb::int_(records.size())));
    return contract_response(q, nb::bool_(true), nb::str(""), records);
}

// Runs `body` with the session the query found when it began (none while logged out).
template <class Body>
nb::object guarded_query(nb::handle self, const ContractQuery& q, Body body) {
    const std::optional<SessionView> view = logged_in_view(self);
    try {
        return body(view);
    } catch (...) {
        nb::object exc = guarded_failure();
        nb::str text = exception_line(q, exc);
        if (view) view->log(text);
        py::tell_on_error(self, text);
        return contract_response(q, nb::bool_(false), exc, nb::none());
    }
}

}  // namespace

nb::object get_domestic_contracts(nb::handle self, nb::handle symbol, nb::handle type) {
    const ContractQuery& q = kDomesticContracts;
    return guarded_query(self, q, [&](const std::optional<SessionView>& view) -> nb::object {
        if (!view) return refused(q, "尚未登入");
        view->log(prefixed("get_domestic_contracts -symbol ", symbol));
        // The path is joined from texts: a symbol of any other kind (bytes included, which the
        // encoder would take) fails here, under its name.
        py::utf8(symbol, "symbol");
        if (nb::len(symbol) <= 2) return refused(q, "請輸入正確商品代碼");
        const char* path = nullptr;
        if (py::equals(type, nb::str("F")))
            path = "/P08MF?kind_id=";
        else if (py::equals(type, nb::str("O")))
            path = "/P08M?kind_id=";
        else
            return refused(
                q, py::refusal_text("請輸入正確類別", {{type, "type", "\"F\" or \"O\" (str)"}}));
        nb::object quoted =
            korvex::py::imported("urllib.parse").attr("quote")(symbol, "safe"_a = "");
        return request_contracts(*view, q, concat(nb::str(path), quoted));
    });
}

nb::object get_foreign_contracts(nb::handle self, nb::handle exchange, nb::handle symbol,
                                 nb::handle type) {
    const ContractQuery& q = kForeignContracts;
    return guarded_query(self, q, [&](const std::optional<SessionView>& view) -> nb::object {
        if (!foreign_allowed(view)) return refused(q, "尚未登入或未有外期權限");
        nb::object line = concat(concat(prefixed("get_foreign_contracts -exchange ", exchange),
                                        prefixed(" symbol ", symbol)),
                                 prefixed(" type ", type));
        view->log(line);
        nb::object path = account_query(*view, "/glyphbond?brokerid=");
        path = concat(concat(path, nb::str("&exchange=")), query_value(exchange, "exchange"));
        path = concat(concat(path, nb::str("&symbol=")), query_value(symbol, "symbol"));
        path = concat(concat(path, nb::str("&type=")), query_value(type, "type"));
        return request_contracts(*view, q, path);
    });
}

}  // namespace korvex::facade
