// korvex.product.hestbond: the domestic contract record.
#include "py/support/interp/failure_exception.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(hestbond, m) {
    korvex::py::translate_native_exceptions();
    korvex::py::make_product_record(m, "Hestbond", "內期商品合約檔",
                                    korvex::py::kDomesticContractFields);
}
