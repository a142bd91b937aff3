/*
 * Defines the two report queries of a trading client on a method table and answers them. Each
 * method hands its six arguments to query(), which checks that the client is enabled, the
 * per-minute request budget and the account. It then posts a path built from the arguments to the
 * web API and turns each JSON row into a record of the query's record class. The help texts come
 * from the query's QueryTexts joined with a ReportQueryHelp that names the query's time parameters
 * and example output. A refusal or failure returns a result with `ok` false and is told to
 * on_error; a failure is also logged.
 */
#include "py/support/trade/trade_queries.h"

#include <string>
#include <string_view>
#include <vector>

#include "py/support/client/accounts.h"
#include "py/support/client/client_state.h"
#include "py/support/client/query_help.h"
#include "py/support/client/request_view.h"
#include "py/support/interp/attrs.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/method_table.h"
#include "py/support/interp/reply_json.h"
#include "py/support/interp/values.h"
#include "py/support/session/session_client.h"

namespace korvex::py {

using namespace nb::literals;

namespace {

using N = ClientNames;

// `a[0]` is the client and `a[1]` to `a[6]` are the parameters in the order def_query declares
// them. Every exit returns an instance of the class named by `q.result`: a refusal carries its
// text as `error`, and a caught failure carries the failure object itself.
nb::object query(std::vector<nb::object>& a, const TradeClientTable& t, const QueryTexts& q) {
    nb::handle self = a[0];
    RequestView view(self);
    ClientCut cut(self);  // a close meanwhile ends the wait for the web API
    nb::object result_class = trade_name(t, q.result);
    auto result = [&](bool ok, nb::handle error, nb::handle data) {
        return result_class("ok"_a = ok, "error"_a = error, "data"_a = data);
    };
    // A refusal is told to on_error with the query's prefix, then returned with `ok` false and
    // `data` None.
    auto refuse = [&](nb::handle error) {
        tell_on_error(self, concat(nb::str(q.refusal_prefix), text_of(error)));
        return result(false, error, nb::none());
    };
    // Only the catch sets this. Each path through the try returns, so the code after it runs only
    // after a failure.
    nb::object failed;
    try {
        if (!enabled(self)) return refuse(error_text(t, "MSG011"));
        // The begin line is logged before the budget and account checks, so a query those refuse
        // still leaves its line in the log.
        log(self,
            joined({nb::str(q.name), nb::str(" actno"), a[1], nb::str(" num_of_query"), a[2],
                    nb::str(" network_id_start"), a[3], nb::str(" network_id_end"), a[4],
                    nb::str(q.begin_label), a[5], nb::str(q.end_label), a[6], nb::str(" begin")}));
        if (!is_true(state(self, &N::limiter).attr("check_count_by_minute")()))
            return refuse(error_text(t, "MSG012"));
        if (account_of(settings_of(self), a[1], "actno").is_none())
            return refuse(no_account_text(error_text(t, "MSG005"), a[1], "actno"));
        // With `q.path` ending in "?investorNo=", the arguments ("1234567", 0, "", "", "083000",
        // "") give
        // "...?investorNo=1234567&maxcount=0&networkid_st=&networkid_ed=&begin_order_time=083000&end_order_time=".
        // Each value is passed through query_value first.
        nb::object path =
            joined({nb::str(q.path), query_value(a[1]), nb::str("&maxcount="), query_value(a[2]),
                    nb::str("&networkid_st="), query_value(a[3]), nb::str("&networkid_ed="),
                    query_value(a[4]), nb::str(q.begin_param), query_value(a[5]),
                    nb::str(q.end_param), query_value(a[6])});
        // The POST has an empty body; the ClientCut above lets a close end this wait.
        nb::object reply = state(self, &N::httpclient).attr("post")(path, "");
        log(self, joined({nb::str(q.name), nb::str(" -response "), reply}));
        if (!is_true(attr(reply, "ok"))) {
            // A close that ended the wait: refused as a query after close.
            if (writes_ended(self)) return refuse(error_text(t, "MSG011"));
            return refuse(attr(reply, "errormessage"));
        }
        nb::object rows = reply_json(reply);
        nb::object record_class = trade_name(t, q.record);
        nb::list records;
        for (nb::handle row : rows) {
            nb::object record = record_class();
            // Every key in `q.keys` must be in every row; a missing one raises, and the whole
            // query fails through the catch below with no records.
            for (const char* key : q.keys) assign(record, key, row[key]);
            records.append(record);
        }
        return result(true, nb::str(""), records);
    } catch (...) {
        failed = guarded_failure();
    }
    nb::object what = text_of(failed);
    nb::object line = concat(nb::str((std::string(q.name) + " -Exception ").c_str()), what);
    nb::object text = concat(nb::str(q.exception_prefix), what);
    // The query's `failure_order` decides whether the log line or the on_error call comes first.
    log_and_tell(
        q.failure_order, [&] { log(self, line); }, [&] { tell_on_error(self, text); });
    return result(false, failed, nb::none());
}

// What a report query lists, for its help text: its title, its rows, its two time parameters
// (names and published descriptions) and the row field they bound, what the example prints.
struct ReportQueryHelp {
    const char* title;
    const char* rows;
    const char* begin;
    const char* begin_doc;
    const char* end;
    const char* end_doc;
    const char* time_field;
    const char* shown;
};

const ReportQueryHelp kReplyHelp{
    .title = "查詢委託回報",
    .rows =
        "order reports the broker holds for one account: its orders and amendments, "
        "refused ones included, each row with the order's quantities and status after it",
    .begin = "begin_order_time",
    .begin_doc = "委託時間起",
    .end = "end_order_time",
    .end_doc = "委託時間迄",
    .time_field = "ordertime",
    .shown = "o.orderno, o.orderstatus, o.nomatchqty"};
const ReportQueryHelp kMatchHelp{.title = "查詢成交回報",
                                 .rows = "fills the broker holds for one account, one row per fill",
                                 .begin = "begin_match_time",
                                 .begin_doc = "成交時間起",
                                 .end = "end_match_time",
                                 .end_doc = "成交時間迄",
                                 .time_field = "matchtime",
                                 .shown = "o.orderno, o.matchqty, o.matchprice"};

// The web API's field a query parameter goes out as: "investorNo" of "/DOrderReply?investorNo=",
// "begin_order_time" of "&begin_order_time=".
std::string web_field(std::string_view param) {
    // For "/DOrderReply?investorNo=" the first '?' or '&' is at the '?', leaving "investorNo=",
    // which is cut at '=' to give "investorNo". With neither character present, npos + 1 wraps to
    // 0 and the whole text is kept up to its '='.
    param = param.substr(param.find_first_of("?&") + 1);
    return std::string(param.substr(0, param.find('=')));
}

std::string report_query_help(const TradeClientTable& t, const QueryTexts& q,
                              const ReportQueryHelp& h) {
    // The example call uses the last dotted part of the module name, so "a.b.c" gives "c"; a name
    // without a dot is used whole, since npos + 1 is 0.
    const std::string module = t.session.module;
    const std::string client = module.substr(module.rfind('.') + 1);
    // The broker's refusals name its own fields, not the parameters.
    const std::string fields =
        std::string(
            " The broker refuses a value it cannot read with `ok` false and its own text "
            "as `error`, which names the web API's field the parameter went out as, "
            "e.g. \"HTTP status 400: maxcount 'abc' is not a number of rows\": actno goes "
            "out as ") +
        web_field(q.path) + ", num_of_query as maxcount, network_id_start as networkid_st, " +
        "network_id_end as networkid_ed, " + h.begin + " as " + web_field(q.begin_param) + " and " +
        h.end + " as " + web_field(q.end_param) + ".";
    // `kRequestFailures` and `fields` are appended after the success text, so the help describes
    // success first, then the shared failures, then how the broker names the parameters.
    return query_help(
        {.title = h.title,
         .about = std::string("Asks the web API for the ") + h.rows +
                  "; the order connection need not be up, and the query counts against the "
                  "request budget that orders spend. Every value is sent as its text (str()), "
                  "percent-encoded; each bound includes its end, and \"\" leaves it open.",
         .params = {{"actno", "str", "帳號: one of the user's accounts (Korvex.get_accounts())"},
                    {"num_of_query", "Union[int, str]",
                     "查詢筆數: the most rows to return, the oldest first; 0 or \"\" for all"},
                    {"network_id_start", "str",
                     "網路單號起: the first network order number to list (the rows' `networkid`, "
                     "digits)"},
                    {"network_id_end", "str", "網路單號迄: the last network order number to list"},
                    {h.begin, "str",
                     std::string(h.begin_doc) + ": the earliest time of day (the rows' `" +
                         h.time_field + "`), \"HHMMSS\" or \"HH:MM:SS\", e.g. \"083000\""},
                    {h.end, "str",
                     std::string(h.end_doc) + ": the latest time of day, in the same form"}},
         .returns = q.result,
         .result = std::string("ok True: `data` is a list of ") + q.record +
                   ", one per row of the broker's answer, in its order; an empty list means "
                   "the broker holds nothing that matches. " +
                   kRequestFailures + fields,
         .example = "r = k." + client + "." + q.name + "(\"1234567\", 0, \"\", \"\", " +
                    "\"083000\", \"\")\nfor o in r.data or []:\n    print(" + h.shown + ")"});
}

// A report query: the client and its six parameters, the last two named for its times.
void def_query(MethodTable& methods, const TradeClientTable& t, const QueryTexts& q,
               const ReportQueryHelp& h) {
    // The lambda keeps a pointer to `q` and a reference to `t`, so both must outlive the defined
    // method; the table's lifetime requirement in the header covers this when `q` is one of its
    // members.
    const QueryTexts* query_texts = &q;
    methods.def(
        q.name,
        {{"actno", "str"},
         {"num_of_query", "Union[int, str]"},
         {"network_id_start", "str"},
         {"network_id_end", "str"},
         {h.begin, "str"},
         {h.end, "str"}},
        q.result, report_query_help(t, q, h).c_str(),
        [&t, query_texts](std::vector<nb::object>& a) { return query(a, t, *query_texts); });
}

}  // namespace

void def_report_queries(MethodTable& methods, const TradeClientTable& t) {
    // The methods are defined with query_reply first and query_match second, each pairing the
    // table's texts with its own help description.
    def_query(methods, t, t.reply_query, kReplyHelp);
    def_query(methods, t, t.match_query, kMatchHelp);
}

}  // namespace korvex::py
