// The request shapes the quote clients share: a snapshot query answered on a reply queue and a
// registration or unregistration. Each runs the shared refusals and failures; the
// client gives its texts and the steps of its own in a small description.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <string>
#include <vector>

#include "core/sync/holder.h"
#include "py/support/client/refusal.h"
#include "py/support/quote/quote_client.h"

namespace korvex::py {

namespace nb = nanobind;

// A request field as UTF-8, named `name` in its errors (utf8() for one that is no text);
// ValueError "<name> holds a control character" for a field separator or another control
// character, which cannot be sent.
std::string request_text(nb::handle value, const char* name);

// The refusal of a registration when `held` already has `max_key` (a settings key) entries:
// tells on_error Error.MSG013 and answers (False, MSG013); none while there is room.
Refusal capacity_refusal(nb::handle self, const QuoteClientTable& t, nb::handle held,
                         const char* max_key);

struct Query {
    const char* name;                    // the method, named where a nested call is refused
    std::string response;                // the result record class, in the client's module
    std::string tag;                     // "<tag> -Exception <text>", "<tag> -timeout"
    std::function<std::string()> begin;  // the begin line, once the client is enabled
    // Builds the request frame, once the session is connected; or refuses, with the text
    // answered as the result's error, without data.
    std::function<Refusal(std::string& frame)> request;
    sync::HeldTimedMutex* lock;  // the reply queue's: its queries run one at a time
    PyObject* queue;             // the reply queue's field
    std::function<std::string(nb::handle answer)> answer_line;
    bool none_is_missing = false;  // a None answer is "查無資料" rather than a success
    // Set where one reply answers queries of every kind (ask): what the query waits for, its
    // contract filled in by `request`.
    const AwaitedReply* awaited = nullptr;
};

// Runs a query: Error.MSG011 when not enabled (or once close() has begun, while the query waits
// for a log-in or its answer, or before its write), Error.MSG014 when not connected (or when the
// log-in it waited for at the login gate failed or did not finish in time, or when the connection
// it was to be written on, or was written on, failed or was replaced before an answer came: ask),
// else the exchange, in the query's turn (QueryTurn), on the connection the gate gives then; an
// error is told to on_error and answered with the exception as `error`, but an interrupt
// (KeyboardInterrupt, SystemExit) is raised. A timeout is told outside that guard, so a
// failing on_error reaches the caller. A query made on the receive thread of its own
// connection could never read its answer: it is not sent, and is told and answered at once
// with that reason ("called on the connection's receive thread, which must read its answer").
nb::object run_query(nb::handle self, const QuoteClientTable& t, const Query& q);

struct Subscription {
    std::function<std::string()> label;  // logged with begin_word, and end_word when done
    const char* begin_word;
    const char* end_word;
    // A refusal answered as it is, or none when the request goes ahead (no function: never
    // refused).
    std::function<Refusal()> refusal = {};
    // The request's frames, in the order they are written.
    std::function<std::vector<std::string>()> frames;
    // Updates the subscription lists, once the frames are written or, while the connection
    // is being opened, instead of writing them (its log-in replays the lists).
    std::function<void()> keep;
    // The request takes items out of the lists: they leave them also when the frames could
    // not be written, so that no later log-in replays them.
    bool unregisters = false;
    const char* failure_line;    // on_error and log: failure_line + the error's text
    const char* failure_answer;  // the answer (False, failure_answer + the error's text)
    // An error whose text itself fails: that failure is raised (strict) or the text is empty.
    bool strict_text = true;
};

// Runs a registration or unregistration: the refusal of a client that is not enabled, the
// begin line, the request's own refusal, the frames and the lists (login_gate.h), the end line
// and (True, ""); an error is told to on_error and answered. A session that never had a socket (no
// server to connect to) refuses with Error.MSG014, told and answered as (False, MSG014). A
// connection that is down (failed, and not yet replaced by the next attempt) fails it with the
// text of Error.MSG014 as its error's: told, logged and answered as (False, failure_answer +
// that text), and only an unregistration changes the lists.
// Once close() has begun, neither frames nor lists change: it gets the refusal of a client that
// is not enabled.
nb::object run_subscription(nb::handle self, const QuoteClientTable& t, const Subscription& s);

}  // namespace korvex::py
