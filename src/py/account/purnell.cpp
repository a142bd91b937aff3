// korvex.account.purnell: domestic account client.
#include "py/support/reexport.h"
#include "py/support/service_client.h"

namespace kp = korvex::py;
using kp::ClientFamily;
using kp::Initial;

namespace {

const kp::ClientSpec kSpec{"Purnell",
                           "Domestic account client.",
                           ClientFamily::Account,
                           "purnell.txt",
                           "auth_purnell",
                           "purnell_default_serverip",
                           nullptr,
                           "purnell_limit_counts",
                           nullptr,
                           {},
                           {{"on_error", Initial::None},
                            {"on_connected", Initial::None},
                            {"on_disconnected", Initial::None},
                            {"_usersettings", Initial::None},
                            {"logger", Initial::None},
                            {"_enabled", Initial::False}}};

}  // namespace

NB_MODULE(purnell, m) {
    kp::import_all(m, "korvex.core.limiter");
    kp::import_all(m, "korvex.core.common");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.httpclient");
    kp::define_client(m, kSpec);
}
