// korvex.trade.brostel: foreign futures trading client.
#include "py/support/reexport.h"
#include "py/support/service_client.h"

namespace kp = korvex::py;
using kp::ClientFamily;
using kp::Initial;

namespace {

const kp::ClientSpec kSpec{"Brostel",
                           "Foreign futures trading client.",
                           ClientFamily::Trade,
                           "brostel.txt",
                           "auth_brostel",
                           "brostel_default_serverip",
                           "brostel_default_serverport",
                           "brostel_limit_counts",
                           "ServiceSpec",
                           {{"Raw", "HEAD_CONNECTED"}, {"Raw", "HEAD_VIPMSG"}},
                           {{"_usersettings", Initial::None},
                            {"_linkwell", Initial::None},
                            {"logger", Initial::None},
                            {"on_error", Initial::None},
                            {"on_connected", Initial::None},
                            {"on_disonnected", Initial::None},
                            {"on_reply", Initial::None},
                            {"on_match", Initial::None},
                            {"_enabled", Initial::False},
                            {"last_disconnect_seconds", Initial::Zero},
                            {"last_disconnect_status", Initial::False}}};

}  // namespace

NB_MODULE(brostel, m) {
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.limiter");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.httpclient");
    kp::import_all(m, "korvex.core.sign");
    kp::define_client(m, kSpec);
}
