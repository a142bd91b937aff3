// korvex.product.glyphbond: the twin of the foreign contract record.
#include "py/support/interp/failure_exception.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(glyphbond, m) {
    korvex::py::translate_native_exceptions();
    korvex::py::make_product_record(m, "GLYPHBOND", "外期商品合約檔",
                                    korvex::py::kForeignContractFields);
}
