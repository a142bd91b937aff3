// korvex.sigmora.faultmap: `ErrCode`, the return codes of the certificate and signature core,
// as class attributes in their fixed order.
#include <nanobind/nanobind.h>

#include "core/sign/codes.h"
#include "py/support/interp/module_init.h"
#include "py/support/records/record.h"

namespace nb = nanobind;

NB_MODULE(faultmap, m) {
    korvex::py::init_module();
    nb::dict attrs;
    for (const auto& code : korvex::sign::kCodeTable) attrs[code.name] = nb::int_(code.value);
    korvex::py::make_namespace_class(m, "ErrCode", attrs);
}
