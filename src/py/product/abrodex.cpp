// korvex.product.abrodex: the foreign product record and its catalogue holder.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(abrodex, m) {
    korvex::py::init_module();
    korvex::py::make_holder(m, "Abrodexs");
    korvex::py::make_product_record(m, "Abrodex", "外期商品", korvex::py::kForeignProductFields);
}
