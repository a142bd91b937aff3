// korvex.product.q47: the twin of the domestic product record and its catalogue holder.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(q47, m) {
    korvex::py::init_module();
    korvex::py::make_holder(m, "Q47S");
    korvex::py::make_product_record(m, "Q47", "內期商品", korvex::py::kDomesticProductFields);
}
