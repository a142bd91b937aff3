// korvex.account.halbrook: the foreign account client `Halbrook`, the account-client base
// (py/support/account/account_client.h) with the foreign service's settings, codes and records. Its
// three queries send one body: account, broker code and the account's group number.
#include "core/sync/no_destructor.h"
#include "py/support/account/account_client.h"
#include "py/support/client/client_class.h"
#include "py/support/interp/module_init.h"

namespace kp = korvex::py;
using Tag = kp::BodyTag;

namespace {

const korvex::sync::NoDestructor<std::vector<Tag>> kBody{
    std::vector<Tag>{{Tag::Actno}, {Tag::Company}, {Tag::Groupno}, {Tag::Empty}}};

// The help of the three queries.
constexpr const char* kMarginAbout =
    "Asks the account service for the margin of one foreign account, one row per currency.";
constexpr const char* kMarginResult =
    "ok True: `data` is a list of FMargin, one per currency; an empty list means the service "
    "holds none for the account.";
constexpr const char* kMarginExample =
    "m = k.halbrook.get_margin(\"1234567\")\nfor x in m.data or []:\n    print(x.currency, "
    "x.equity, x.available)";
constexpr const char* kPositionAbout =
    "Asks the account service for the positions of one foreign account.";
constexpr const char* kPositionResult =
    "ok True: `data` is a list of FPosition, one per position; an empty list means the account "
    "holds none.";
constexpr const char* kPositionExample =
    "p = k.halbrook.get_position(\"1234567\")\nfor x in p.data or []:\n    print(x.symbol, "
    "x.monthyear, x.bs, x.qty)";
constexpr const char* kSummaryAbout =
    "Asks the account service for the open-position summary of one foreign account.";
constexpr const char* kSummaryResult =
    "ok True: `data` is a list of FUnliquidation, one per line of the summary; an empty list "
    "means the account holds no open position.";
constexpr const char* kSummaryExample =
    "u = k.halbrook.get_unliquidation(\"1234567\")\nfor x in u.data or []:\n    print(x.symbol, "
    "x.bs, x.qty)";

// Halbrook logs a missing address before on_error is told, and tells of an unknown server name with
// the text of a client that may not connect. Its log texts, the two blanks of get_unliquidation's
// begin line included, are published spellings: keep.
const korvex::sync::NoDestructor<kp::AccountClientTable> kTable{kp::AccountClientTable{
    .module = "korvex.account.halbrook",
    .class_name = "Halbrook",
    .about = "Foreign futures account queries: margin, positions and the open-position summary.",
    .log_file = "halbrook.txt",
    .auth_key = "auth_halbrook",
    .ip_key = "halbrook_default_serverip",
    .limit_key = "halbrook_limit_counts",
    .servers_key = "halbrook_server_list",
    .failure_order = kp::TellingOrder::kLogFirst,
    .unknown_server = kp::kNotAllowed,
    .queries = {
        {.name = "get_margin",
         .doc = "查詢保證金",
         .about = kMarginAbout,
         .result = kMarginResult,
         .example = kMarginExample,
         .params = {{"actno", "get_margin actno", nullptr, kp::kActnoHelp}},
         .begin_tail = " begin",
         .word = "margin",
         .code = "009",
         .body = *kBody,
         .row_class = "FMargin",
         .result_class = "FMarginResponse",
         .first_row_only = false},
        {.name = "get_position",
         .doc = "查詢即時部位",
         .about = kPositionAbout,
         .result = kPositionResult,
         .example = kPositionExample,
         .params = kp::position_params(),
         .begin_tail = " begin",
         .word = "position",
         .code = "002",
         .body = *kBody,
         .row_class = "FPosition",
         .result_class = "FPositionResponse",
         .first_row_only = false},
        {.name = "get_unliquidation",
         .doc = "查詢未平倉彙總",
         .about = kSummaryAbout,
         .result = kSummaryResult,
         .example = kSummaryExample,
         .params = {{"actno", "get_unliquidation actno", nullptr, kp::kActnoHelp}},
         .begin_tail = "  begin",  // two blanks
         .word = "unliquidation",
         .code = "021",
         .body = *kBody,
         .row_class = "FUnliquidation",
         .result_class = "FUnliquidationResponse",
         .first_row_only = false},
    }}};

}  // namespace

NB_MODULE(halbrook, m) {
    korvex::py::init_module();
    kp::define_account_module(m, "外期帳務\n   提供保證金.未平倉.即時部位查詢\n",
                              "korvex.account.veltrix", *kTable);
}
