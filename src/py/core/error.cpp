// korvex.core.error: the message texts the clients tell on_error, as class attributes of `Error`.
#include <nanobind/nanobind.h>

#include "py/support/interp/module_init.h"
#include "py/support/records/record.h"

namespace nb = nanobind;

namespace {

// Each row pairs an attribute name with the text it holds, so adding a row adds one attribute of
// `Error`; a name repeated further down would replace the earlier text, since both land under one
// key of the same dict.
constexpr const char* kMessages[][2] = {
    {"MSG001", "登入失敗：使用者帳號不可空白"},
    {"MSG002", "登入失敗：密碼不可空白"},
    {"MSG003", "憑證路徑不可空白"},
    {"MSG004", "憑證密碼不可空白"},
    {"MSG005", "帳號不屬於此使用者"},
    {"MSG006", "商品代碼不可空白"},
    {"MSG007", "查無此商品"},
    {"MSG008", "登入失敗：未開通國內外報價或交易的任何權限"},
    {"MSG009", "查無此伺服器名稱"},
    {"MSG010", "查詢逾時"},
    {"MSG011", "此服務未開通"},
    {"MSG012", "已達每分鐘要求次數上限，請稍後再試"},
    {"MSG013", "訂閱數量已達上限"},
    {"MSG014", "連線尚未建立"},
    {"MSG015", "此帳號不允許下單"},
    {"MSG016", "送單失敗"},
};

}  // namespace

NB_MODULE(error, m) {
    korvex::py::init_module();
    nb::dict attrs;
    // The attributes are built in table order from each name and text pair, and each UTF-8 text
    // becomes a Python str before the class is made.
    for (const auto& [name, text] : kMessages) attrs[name] = nb::str(text);
    korvex::py::make_namespace_class(m, "Error", attrs, "Message texts reported by the clients.");
}
