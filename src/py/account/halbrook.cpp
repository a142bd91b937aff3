// korvex.account.halbrook: foreign account client.
#include "py/support/reexport.h"
#include "py/support/service_client.h"

namespace kp = korvex::py;
using kp::ClientFamily;
using kp::Initial;

namespace {

const kp::ClientSpec kSpec{"Halbrook",
                           "Foreign account client.",
                           ClientFamily::Account,
                           "halbrook.txt",
                           "auth_halbrook",
                           "halbrook_default_serverip",
                           nullptr,
                           "halbrook_limit_counts",
                           nullptr,
                           {},
                           {{"on_error", Initial::None},
                            {"on_connected", Initial::None},
                            {"on_disconnected", Initial::None},
                            {"_usersettings", Initial::None},
                            {"logger", Initial::None},
                            {"_enabled", Initial::False}}};

}  // namespace

NB_MODULE(halbrook, m) {
    kp::import_all(m, "korvex.core.limiter");
    kp::import_all(m, "korvex.core.common");
    kp::import_all(m, "korvex.core.error");
    kp::import_all(m, "korvex.core.logger");
    kp::import_all(m, "korvex.core.httpclient");
    kp::define_client(m, kSpec);
}
