// korvex.product.glyphora: the twin of the foreign product record and its catalogue holder.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(glyphora, m) {
    korvex::py::init_module();
    korvex::py::make_holder(m, "GLYPHORAS");
    korvex::py::make_product_record(m, "GLYPHORA", "外期商品", korvex::py::kForeignProductFields);
}
