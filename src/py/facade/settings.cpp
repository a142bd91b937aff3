// UserSettings and account (settings.h): which reply keys fill which attributes, and in what
// order.
#include "py/facade/settings.h"

#include <string>

#include "py/support/client/settings_names.h"
#include "py/support/interp/args.h"
#include "py/support/interp/python_defined.h"
#include "py/support/interp/signature.h"
#include "py/support/records/record.h"
#include "py/support/records/row_constructor.h"

namespace korvex::facade {

namespace {

// Settings copied one by one: attribute name, reply key.
struct SettingKey {
    // The attribute set on the UserSettings instance; for most entries it matches the reply key,
    // but the server lists and some named settings read a key that py::setting_name gives.
    const char* field;
    const char* key;
};

// Copied first and in this order; init_user_settings stops at the first missing key, so this order
// decides which KeyError a reply missing several keys raises.
constexpr SettingKey kLeadingSettings[] = {
    {"userid", "userid"},
    {"checkmode", "checkmode"},
    {"signid", "signid"},
    {"auth_purnell", "auth_purnell"},
    {"auth_halbrook", "auth_halbrook"},
    {"auth_pelquin", "auth_pelquin"},
    {"auth_orvane", "auth_orvane"},
    {"auth_tessaly", "auth_tessaly"},
    {"auth_kelmark", "auth_kelmark"},
    {"auth_brostel", "auth_brostel"},
    {"kelmark_limit_counts", "kelmark_limit_counts"},
    {"brostel_limit_counts", "brostel_limit_counts"},
    {"purnell_limit_counts", "purnell_limit_counts"},
    {"halbrook_limit_counts", "halbrook_limit_counts"},
    {py::setting_name::pelquin_capacity, py::setting_name::pelquin_capacity},
    {py::setting_name::orvane_capacity, py::setting_name::orvane_capacity},
};

// Each entry becomes a dict of Server records keyed by their name; the pelquin and orvane lists
// read their reply keys from py::setting_name.
constexpr SettingKey kServerLists[] = {
    {"purnell_server_list", "purnell_server_list"},
    {"halbrook_server_list", "halbrook_server_list"},
    {"kelmark_server_list", "kelmark_server_list"},
    {"brostel_server_list", "brostel_server_list"},
    {"pelquin_server_list", py::setting_name::pelquin_servers_key},
    {"orvane_server_list", py::setting_name::orvane_servers_key},
};

// Copied last, so a reply missing only one of these still leaves the accounts and every server
// table on the instance when KeyError is raised.
constexpr SettingKey kTrailingSettings[] = {
    {"purnell_default_serverip", "purnell_default_serverip"},
    {"purnell_default_serverport", "purnell_default_serverport"},
    {"halbrook_default_serverip", "halbrook_default_serverip"},
    {"halbrook_default_serverport", "halbrook_default_serverport"},
    {"pelquin_default_serverip", "pelquin_default_serverip"},
    {"pelquin_default_serverport", "pelquin_default_serverport"},
    {"orvane_default_serverip", "orvane_default_serverip"},
    {"orvane_default_serverport", "orvane_default_serverport"},
    {"tessaly_default_serverip", "tessaly_default_serverip"},
    {"tessaly_default_serverport", "tessaly_default_serverport"},
    {"kelmark_default_serverip", "kelmark_default_serverip"},
    {"kelmark_default_serverport", "kelmark_default_serverport"},
    {"brostel_default_serverip", "brostel_default_serverip"},
    {"brostel_default_serverport", "brostel_default_serverport"},
    {py::setting_name::interval_seconds, py::setting_name::interval_seconds_key},
    {py::setting_name::current_version, py::setting_name::current_version_key},
    {"test_mode", "test_mode"},
};

// data[key], KeyError(key) when absent.
nb::object required(nb::handle data, const char* key) {
    nb::str k(key);
    // Null comes back both for an absent key and for a failure during the lookup; KeyError is set
    // only when no error is already pending.
    PyObject* v = PyDict_GetItemWithError(data.ptr(), k.ptr());
    if (!v) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, k.ptr());
        throw nb::python_error();
    }
    // The dict's reference is borrowed, so a new reference is taken before returning it.
    return nb::borrow(v);
}

// A table keyed by `key_field` of the records `make(row)` builds from each row of `rows`.
void fill_table(nb::dict table, nb::handle rows, nb::handle make, const char* key_field) {
    for (nb::handle row : rows) {
        nb::object record = make(row);
        // A row whose key_field equals an earlier row's replaces it: two accounts with actno "A1"
        // leave only the second in the table.
        table[record.attr(key_field)] = record;
    }
}

void init_user_settings(nb::handle self, nb::handle data) {
    // Only an exact dict is accepted, because required() and PyDict_GetItemString read it through
    // the dict C API.
    py::require_exact_dict(data, "data");
    // These three start empty; login sets them once the settings are built from its reply.
    for (const char* name : {"url", "ca_path", "ca_password"}) nb::setattr(self, name, nb::str(""));
    for (const auto& s : kLeadingSettings) nb::setattr(self, s.field, required(data, s.key));
    nb::dict accounts;
    // The dict is attached before it is filled, so a failing row leaves the accounts built so far
    // on the instance.
    self.attr("accounts") = accounts;
    fill_table(accounts, required(data, "accounts"), global("account"), "actno");
    nb::object server = global("Server");
    for (const auto& s : kServerLists) {
        nb::dict table;
        nb::setattr(self, s.field, table);
        fill_table(table, required(data, s.key), server, "name");
    }
    // The stock quote servers come from an optional key built like the other lists.
    nb::dict stock_servers;
    self.attr("tessaly_server_list") = stock_servers;
    // A borrowed reference, or null when the key is absent; the table then stays empty.
    PyObject* rows = PyDict_GetItemString(data.ptr(), "tessaly_server_list");
    if (rows) fill_table(stock_servers, rows, server, "name");
    for (const auto& s : kTrailingSettings) nb::setattr(self, s.field, required(data, s.key));
}

nb::object parse_version(nb::handle version_str) {
    // Only the dots are removed: "1.10" and "11.0" both give 110, and text such as "1.2a" makes
    // int() raise ValueError.
    nb::object digits = version_str.attr("replace")(".", "");
    return nb::borrow(reinterpret_cast<PyObject*>(&PyLong_Type))(digits);
}

}  // namespace

void define_settings(nb::module_ m) {
    // With .none(), None reaches parse_version, where replace fails with AttributeError.
    m.def("parse_version", &parse_version, "version_str"_a.none(),
          "The integer read from a version text once its dots are removed (1.2.3 gives 123).");
    py::sign_methods(m, {{"parse_version", "(version_str: str) -> int"}});
    py::RecordSpec account{"account",
                           "One trading account of the user: a value of UserSettings.accounts, "
                           "keyed by its actno. An account whose alloworder is False may not "
                           "order.",
                           {},
                           py::RecordKind::FromRow};
    for (const char* f : {"company", "actno", "signid", "alloworder", "groupno"})
        account.fields.push_back({f, f == std::string("alloworder") ? "bool" : "str"});
    py::declare_row_constructor(py::make_record_class(m, account).type());
    nb::dict ns;
    const std::string init_doc = py::with_codes(
        "Builds the settings from the login reply `data`, a dict: every key is required (KeyError "
        "names the first missing one), the values kept as the reply gives them, the accounts made "
        "account records and the server lists Server records, keyed by actno and name.",
        {{"checkmode", &py::kCheckModes}});
    ns["__init__"] = py::instance_method(nb::cpp_function(
        &init_user_settings, nb::name("__init__"), "self"_a, "data"_a.none(), init_doc.c_str()));
    py::make_namespace_class(m, "UserSettings", ns,
                             "Settings of the logged-in user: the login reply's accounts, "
                             "entitlements, servers and limits, shared by the facade and every "
                             "client while the login lasts.");
    // Comes after make_namespace_class, since it reads UserSettings back from the module, where
    // that call placed it.
    py::declare_row_constructor(m.attr("UserSettings"));
}

}  // namespace korvex::facade
