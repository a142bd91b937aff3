// korvex.product.hestbond: the domestic contract record.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

// Sets up the module, then defines Hestbond from the domestic contract fields; unlike hestival, it
// makes no catalogue holder.
NB_MODULE(hestbond, m) {
    korvex::py::init_module();
    korvex::py::make_product_record(m, "Hestbond", "內期商品合約檔",
                                    korvex::py::kDomesticContractFields);
}
