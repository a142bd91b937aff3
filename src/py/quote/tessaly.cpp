// korvex.quote.tessaly: stock quote client.
#include "py/support/reexport.h"
#include "py/support/service_client.h"

namespace kp = korvex::py;
using kp::ClientFamily;
using kp::Initial;

namespace {

const kp::ClientSpec kSpec{"Tessaly",
                           "Stock quote client.",
                           ClientFamily::Quote,
                           "tessaly.txt",
                           "auth_tessaly",
                           "tessaly_default_serverip",
                           "tessaly_default_serverport",
                           nullptr,
                           "TessalySpec",
                           {{"TessalySpec", "HEAD_REAL"}, {"TessalySpec", "HEAD_REPLY"}},
                           {{"_usersettings", Initial::None},
                            {"_linkwell", Initial::None},
                            {"logger", Initial::None},
                            {"on_error", Initial::None},
                            {"on_connected", Initial::None},
                            {"on_disonnected", Initial::None},
                            {"_enabled", Initial::False},
                            {"timeoutinterval", Initial::Thirty}}};

}  // namespace

NB_MODULE(tessaly, m) {
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.core.logger");
    kp::define_client(m, kSpec);
}
