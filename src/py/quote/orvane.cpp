// korvex.quote.orvane: foreign futures quote client.
#include "py/support/reexport.h"
#include "py/support/service_client.h"

namespace kp = korvex::py;
using kp::ClientFamily;
using kp::Initial;

namespace {

const kp::ClientSpec kSpec{"Orvane",
                           "Foreign futures quote client.",
                           ClientFamily::Quote,
                           "orvane.txt",
                           "auth_orvane",
                           "orvane_default_serverip",
                           "orvane_default_serverport",
                           nullptr,
                           "QuoteSpec",
                           {{"QuoteSpec", "FHEAD_REAL"}, {"QuoteSpec", "FHEAD_QUERY"}},
                           {{"_usersettings", Initial::None},
                            {"_linkwell", Initial::None},
                            {"logger", Initial::None},
                            {"on_error", Initial::None},
                            {"on_connected", Initial::None},
                            {"on_disonnected", Initial::None},
                            {"_enabled", Initial::False},
                            {"timeoutinterval", Initial::Thirty}}};

}  // namespace

NB_MODULE(orvane, m) {
    kp::import_all(m, "korvex.core.linkwell");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.core.logger");
    kp::define_client(m, kSpec);
}
