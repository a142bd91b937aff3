// korvex.account.purnell: the domestic account client `Purnell`, the account-client base
// (py/support/account_client.h) with the domestic service's settings, codes and records.
#include "py/support/account_client.h"

namespace kp = korvex::py;
using Tag = kp::BodyTag;

namespace {

constexpr Tag kEmpty{Tag::Empty}, kActno{Tag::Actno}, kCompany{Tag::Company};
constexpr Tag param(int index) {
    return {Tag::Param, index};
}

const kp::AccountClientTable kTable{
    .module = "korvex.account.purnell",
    .class_name = "Purnell",
    .log_file = "purnell.txt",
    .auth_key = "auth_purnell",
    .ip_key = "purnell_default_serverip",
    .limit_key = "purnell_limit_counts",
    .servers_key = "purnell_server_list",
    .failure_order = kp::ReportOrder::kReportFirst,
    .unknown_server = "查無主機",
    .queries = {
        {.name = "get_margin",
         .doc = "查詢保證金",
         .params = {{"actno", "get_margin actno", nullptr}, {"currency", " currency", nullptr}},
         .begin_tail = " begin",
         .word = "margin",
         .code = "107",
         .body = {kActno, kCompany, kEmpty, kEmpty, param(1), kEmpty, kEmpty},
         .row_class = "DMargin",
         .result_class = "DMarginResponse",
         .first_row_only = true},
        {.name = "get_position",
         .doc = "查詢即時部位",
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
         .params = {{"actno", "get_unliquidation actno", nullptr},
                    {"currency", " currency", ""},
                    {"action", " action", "3"},
                    {"sort", " sort", ""}},
         .begin_tail = " begin",
         .word = "unliquidation",
         .code = "102",
         .body = {kActno, kCompany, kEmpty, kEmpty, param(1), param(2), kEmpty, kEmpty, param(3)},
         .row_class = "DUnliquidation",
         .result_class = "DUnliquidationResponse",
         .first_row_only = false},
    }};

}  // namespace

NB_MODULE(purnell, m) {
    kp::define_account_module(m, "內期帳務\n   提供保證金.未平倉.即時部位查詢\n",
                              "korvex.account.mondrel", kTable);
}
