// The trading-client base shared by the domestic and foreign trade clients: its table, start and
// close, server choice and the class. A client is this base plus one TradeClientTable: its texts,
// settings keys, record names and the two steps that fill its outbound record. The connection
// handlers and reports are in trade_inbound.h, orders and amendments in trade_requests.h, the
// report queries of the web API in trade_queries.h.
//
// Read anew at each use, with the interpreter lock held, because the application (or a test)
// may replace them between calls: the client's settings `_usersettings` and their fields, its
// session `_linkwell` (a test swaps in one whose writes fail), its order protocol object
// `_replylogic`, logger and callbacks; and the names of the client's module (the protocol class
// and its records, `Sign`, `ServiceSpec`, `QuoteSpec`, `Error`), as a statement of the module
// would. A request reads the settings, session and logger once, at its start, and writes
// inside a write pass, so that a close() on another thread cannot leave it half-read or
// writing on a closing connection: it is then refused with MSG011 (request_view.h).
//
// Lock order: the client's log-in gate (login_gate.h) before its write lock (order_writer.h),
// never the other way. on_reply and on_match run on the session's receive thread. The
// interpreter lock is released while a request waits at the gate or for the write lock held by
// another thread, waits for the socket to take its frame, signs or waits for the web API, and
// while a connection handler waits for the client's login gate. The paths of an order and of a
// report are told in the README ("Four paths through the code").
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <vector>

#include "py/support/client/client_help.h"
#include "py/support/client/refusal.h"
#include "py/support/client/telling_order.h"
#include "py/support/interp/attrs.h"
#include "py/support/session/frame_receiver.h"
#include "py/support/session/session_client.h"
#include "py/support/trade/order_help.h"

namespace korvex::py {

namespace nb = nanobind;

// The texts of one request kind (new order or amendment).
struct RequestTexts {
    const char* name;          // "order": begin line "order <obj> begin", "order -seq <seq> ..."
    const char* request;       // the application's request record class: "DOrderObject"
    const char* error_prefix;  // before every on_error text: "order - "
    const char* sign_error;    // "orderSend -sign error "
    const char* send_error;    // "orderSend -Exception "
    // A failure of the signer or the send step: kLogFirst logs it, then tells on_error of it with
    // error_prefix; kTellFirst tells its bare text (no error_prefix), then logs it.
    TellingOrder failure_order = TellingOrder::kLogFirst;
};

// One report query of the web API.
struct QueryTexts {
    const char* name;               // "query_reply": the method, and the start of its log lines
    const char* path;               // "/DOrderReply?investorNo="
    const char* begin_param;        // "&begin_order_time="
    const char* end_param;          // "&end_order_time="
    const char* begin_label;        // begin line label of the time range start: " begin_order_time"
    const char* end_label;          // " end_order_time"
    const char* refusal_prefix;     // on_error text before a refusal: "query_reply - "
    const char* exception_prefix;   // on_error text before an exception: "query_reply - Exception "
    TellingOrder failure_order;     // on an exception, which of log line and on_error is first
    const char* record;             // row record class: "DOrderReply"
    const char* result;             // result class: "DQueryReplyResponse"
    std::vector<const char*> keys;  // row keys copied into the record's fields, in order
};

// Refuses the request in progress: its result's errorcode `code` and errormsg `text`, the text
// told to on_error as the client's refusals are.
using RefuseRequest = std::function<Refusal(const char* code, nb::handle text)>;

struct TradeClientTable {
    SessionKeys session;         // module, log file ("kelmark.txt") and settings keys
    const char* limit_key;       // settings key of the request budget
    const char* protocol;        // order protocol class: "Ravik"
    const char* request_record;  // its outbound record: "Send200"
    const char* response;        // request result class: "DOrderResponse"
    const char* reply_function;  // order report function code and record: "300", "Response300"
    const char* reply_record;
    const char* match_function;  // match report: "301", "Response301"
    const char* match_record;
    RequestTexts order, replace;
    QueryTexts reply_query, match_query;
    OrderHelpTexts help;  // what the help of order() and replace_order() names
    // A check of a new order of the client's own, between the begin line and the rate check
    // (none: no check). Amendments are not checked.
    Refusal (*precheck)(nb::handle self, nb::handle obj, const RefuseRequest& refuse) = nullptr;
    // Fill a new outbound record (made with no arguments) from a new order and its account.
    void (*fill_order)(nb::handle self, nb::handle record, nb::handle obj, nb::handle account);
    // Fill it from an amendment and the booked order record of the order it amends.
    void (*fill_replace)(nb::handle self, nb::handle record, nb::handle obj, nb::handle booked);
    // `id` of a signed request: this text, or (none) the settings' sign id.
    const char* signed_id = nullptr;

    // Where the published classes differ; the defaults are Kelmark's.
    // Annotation texts of on_error, on_connected, on_disonnected, on_reply and on_match, in
    // this order (empty: the base's, naming the table's report records).
    std::vector<const char*> callback_types = {};
    // Constants of the order protocol class copied onto the client class, in this order.
    std::vector<const char*> protocol_constants = {};
    // A client that is not enabled answers get_current_server and get_server_list with
    // (False, Error.MSG011) also when on_error is unset.
    bool servers_always_refused = false;
    // The class only declares the five callbacks; the constructor sets them on each object.
    bool callbacks_on_object = false;
};

// Defines the client class `name` in module `m` from the table. `about`: what the client
// serves, the first sentence of its class text, which goes `where`. `receiver` is
// kReportReceiver<t> (trade_inbound.h).
// REQUIRES: `t` lives as long as the process; with protocol_constants, the protocol class
// is already in `m`.
void define_trade_client(nb::module_ m, const char* name, const char* about, ClassText where,
                         const TradeClientTable& t, DeliverFrames receiver);

// A name of the client's module namespace (resolved when the operation runs).
nb::object trade_name(const TradeClientTable& t, const char* name);
// Error.<code> of the client's module.
nb::object error_text(const TradeClientTable& t, const char* code);
// obj.<name>, for a client's fill steps.
inline nb::object field(nb::handle obj, const char* name) {
    return attr(obj, name);
}

}  // namespace korvex::py
