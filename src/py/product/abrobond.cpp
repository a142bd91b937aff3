// korvex.product.abrobond: the foreign contract record.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

// Sets up the module, then defines Abrobond from the foreign contract fields; unlike abrodex, it
// makes no catalogue holder.
NB_MODULE(abrobond, m) {
    korvex::py::init_module();
    korvex::py::make_product_record(m, "Abrobond", "外期商品合約檔",
                                    korvex::py::kForeignContractFields);
}
