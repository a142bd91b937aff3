// korvex.trade.kelmark: domestic futures trading client.
#include "py/support/reexport.h"
#include "py/support/service_client.h"

namespace kp = korvex::py;
using kp::ClientFamily;
using kp::Initial;

namespace {

const kp::ClientSpec kSpec{"Kelmark",
                           "Domestic futures trading client.",
                           ClientFamily::Trade,
                           "kelmark.txt",
                           "auth_kelmark",
                           "kelmark_default_serverip",
                           "kelmark_default_serverport",
                           "kelmark_limit_counts",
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

NB_MODULE(kelmark, m) {
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.limiter");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.httpclient");
    kp::import_all(m, "korvex.core.sign");
    kp::define_client(m, kSpec);
}
