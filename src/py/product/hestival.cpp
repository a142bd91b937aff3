// korvex.product.hestival: the domestic product record and its catalogue holder.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(hestival, m) {
    korvex::py::init_module();
    korvex::py::make_holder(m, "Hestivals");
    korvex::py::make_product_record(m, "Hestival", "內期商品", korvex::py::kDomesticProductFields);
}
