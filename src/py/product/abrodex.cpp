// korvex.product.abrodex: the foreign product record and its catalogue holder.
#include "py/support/interp/failure_exception.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(abrodex, m) {
    korvex::py::translate_native_exceptions();
    korvex::py::make_holder(m, "Abrodexs");
    korvex::py::make_product_record(m, "Abrodex", "外期商品", korvex::py::kForeignProductFields);
}
