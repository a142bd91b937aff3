// The base of the two account clients: start with its connection test, server choice, close,
// and the query procedure every account query follows (entitlement, begin line, request budget,
// account, request, rows into records). A client is this base plus its table: texts, settings
// keys, and per query its parameters, code, request body and record classes. State lives in
// the client object's attributes and is read anew at every use, with the interpreter lock held;
// a query reads the settings and logger once, at its start (request_view.h).
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "py/support/client/telling_order.h"

namespace korvex::py {

namespace nb = nanobind;

// Where one "TAGn" of a request body takes its value from.
struct BodyTag {
    enum Source { Empty, Actno, Company, Groupno, Param } source = Empty;
    int param = 0;  // index into the query's parameters, for Param
};

struct QueryParam {
    const char* name;
    const char* label;          // begin line text written before the value (" currency")
    const char* default_value;  // nullptr: required
    const char* help;           // what it holds, for the method's help
};

struct AccountQuery {
    const char* name;     // method name, "get_margin"
    const char* doc;      // the method's documentation title
    const char* about;    // its help: what it asks,
    const char* result;   // what the result's data holds,
    const char* example;  // and a call
    std::vector<QueryParam> params;
    const char* begin_tail;  // begin line text after the last value, " begin"
    const char* word;        // "margin": the send, response and failure lines start with it
    const char* code;        // query code of the service
    std::vector<BodyTag> body;
    const char* row_class;     // record class per reply row
    const char* result_class;  // result record (ok, error, data)
    bool first_row_only;       // data is one record made from the first row, not a list
    // first_row_only: the parameter that picks the row (an index into `params`, -1: none) and
    // what it must be, told by the IndexError of an answer without rows.
    int picked_by = -1;
    const char* picked_wanted = nullptr;
};

struct AccountClientTable {
    const char* module;      // full module name, where the client resolves its names
    const char* class_name;  // "Purnell"
    const char* about;       // what it serves: the first sentence of its class text
    const char* log_file;    // "purnell.txt"
    const char* auth_key;    // settings keys
    const char* ip_key;
    const char* limit_key;
    const char* servers_key;
    TellingOrder failure_order;  // start() without an address: log line and on_error
    const char* unknown_server;  // on_error text of set_sever_by_name for an unknown name
    std::vector<AccountQuery> queries;
};

// What the account parameter holds, the same in every query.
constexpr const char* kActnoHelp = "帳號: one of the user's accounts (Korvex.get_accounts())";

// The parameters of get_position, the same in both clients: the account, then the group and
// the trader, blank by default, which are logged but not sent.
inline std::vector<QueryParam> position_params() {
    return {{"actno", "get_position actno", nullptr, kActnoHelp},
            {"groupid", " groupid", "", "a group id, written to the client's log, not sent"},
            {"trader", " trader", "", "a trader id, written to the client's log, not sent"}};
}

// Defines the client class in module `m`, whose namespace holds (through its star imports)
// HttpClient, BackgroundLogger, Limiter, Error and the record classes of the table.
// REQUIRES: `table` lives as long as the process.
void define_account_client(nb::module_ m, const AccountClientTable& table);

// Fills the module `m` of an account client: its documentation `doc`, the names of the
// services it uses and of its record module `records` (star imports, in that order), and the
// client class.
void define_account_module(nb::module_ m, const char* doc, const char* records,
                           const AccountClientTable& table);

}  // namespace korvex::py
