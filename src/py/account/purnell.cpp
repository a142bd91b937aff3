// korvex.account.purnell: the domestic account client `Purnell`, the account-client base
// (py/support/account/account_client.h) with the domestic service's settings, codes and records.
#include "core/sync/no_destructor.h"
#include "py/support/account/account_client.h"
#include "py/support/interp/module_init.h"

namespace kp = korvex::py;
using Tag = kp::BodyTag;

namespace {

// A query's body is listed in order from these tags, and kEmpty leaves that position blank.
constexpr Tag kEmpty{Tag::Empty}, kActno{Tag::Actno}, kCompany{Tag::Company};
// The index points into the query's `params` list, where actno is entry 0. So get_margin's
// param(1) is currency, and get_unliquidation's param(1), param(2) and param(3) are currency,
// action and sort.
constexpr Tag param(int index) {
    return {Tag::Param, index};
}

// This client tells on_error first (kTellFirst) and reports an unknown server name with its own
// text. get_margin alone sets `first_row_only`, and `picked_by` 1 ties an answer without rows to
// the currency parameter, as its result text says. The bodies differ in length: seven positions
// for margin, six for positions and nine for the summary, with the parameters at fixed places
// among blanks. Where a parameter's third entry is nullptr it is given no value in the table,
// while get_unliquidation gives currency, action and sort the values "", "3" and "".
const korvex::sync::NoDestructor<kp::AccountClientTable> kTable{kp::AccountClientTable{
    .module = "korvex.account.purnell",
    .class_name = "Purnell",
    .about = "Domestic futures account queries: margin, positions and the open-position summary.",
    .log_file = "purnell.txt",
    .auth_key = "auth_purnell",
    .ip_key = "purnell_default_serverip",
    .limit_key = "purnell_limit_counts",
    .servers_key = "purnell_server_list",
    .failure_order = kp::TellingOrder::kTellFirst,
    .unknown_server = "查無主機",
    .queries = {
        {.name = "get_margin",
         .doc = "查詢保證金",
         .about = "Asks the account service for the margin of one domestic account in one "
                  "currency.",
         .result = "ok True: `data` is one DMargin, from the first row of the service's answer "
                   "(an answer without rows, as for a currency the service keeps no margin in, "
                   "ends with an IndexError naming `currency` as `error`).",
         .example = "m = k.purnell.get_margin(\"1234567\", \"TWD\")\nif m.data is not None:\n"
                    "    print(m.data.equity, m.data.available)",
         .params = {{"actno", "get_margin actno", nullptr, kp::kActnoHelp},
                    {"currency", " currency", nullptr,
                     "幣別: the currency code, e.g. \"TWD\" or \"USD\""}},
         .begin_tail = " begin",
         .word = "margin",
         .code = "107",
         .body = {kActno, kCompany, kEmpty, kEmpty, param(1), kEmpty, kEmpty},
         .row_class = "DMargin",
         .result_class = "DMarginResponse",
         .first_row_only = true,
         .picked_by = 1,
         .picked_wanted = "a currency code that the service keeps the account's margin in, "
                          "e.g. \"TWD\" or \"USD\""},
        {.name = "get_position",
         .doc = "查詢即時部位",
         .about = "Asks the account service for the positions of one domestic account.",
         .result = "ok True: `data` is a list of DPosition, one per position; an empty list "
                   "means the account holds none.",
         .example = "p = k.purnell.get_position(\"1234567\")\nfor x in p.data or []:\n"
                    "    print(x.productid, x.bs, x.qty)",
         .params = kp::position_params(),
         .begin_tail = " begin",
         .word = "position",
         .code = "103",
         .body = {kActno, kCompany, kEmpty, kEmpty, kEmpty, kEmpty},
         .row_class = "DPosition",
         .result_class = "DPositionResponse",
         .first_row_only = false},
        {.name = "get_unliquidation",
         .doc = "查詢未平倉彙總",
         .about = "Asks the account service for the open-position summary of one domestic "
                  "account.",
         .result = "ok True: `data` is a list of DUnliquidation, one per line of the summary; "
                   "an empty list means the account holds no open position.",
         .example = "u = k.purnell.get_unliquidation(\"1234567\")\nfor x in u.data or []:\n"
                    "    print(x.productid, x.bs, x.qty, x.unrealized)",
         .params = {{"actno", "get_unliquidation actno", nullptr, kp::kActnoHelp},
                    {"currency", " currency", "",
                     "幣別: only the lines in this currency; \"\" for all"},
                    {"action", " action", "3", "passed to the service as it is; keep \"3\""},
                    {"sort", " sort", "", "passed to the service as it is"}},
         .begin_tail = " begin",
         .word = "unliquidation",
         .code = "102",
         .body = {kActno, kCompany, kEmpty, kEmpty, param(1), param(2), kEmpty, kEmpty, param(3)},
         .row_class = "DUnliquidation",
         .result_class = "DUnliquidationResponse",
         .first_row_only = false},
    }}};

}  // namespace

// init_module is called before anything is defined. The class and its three queries all come from
// kTable, with the module text and the other module name passed to define_account_module as they
// are.
NB_MODULE(purnell, m) {
    korvex::py::init_module();
    kp::define_account_module(m, "內期帳務\n   提供保證金.未平倉.即時部位查詢\n",
                              "korvex.account.mondrel", *kTable);
}
