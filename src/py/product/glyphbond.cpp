// korvex.product.glyphbond: the twin of the foreign contract record.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(glyphbond, m) {
    korvex::py::init_module();
    korvex::py::make_product_record(m, "GLYPHBOND", "外期商品合約檔",
                                    korvex::py::kForeignContractFields);
}
