// korvex.product.exchange: the foreign exchange record and its catalogue holder.
// The record's docstring ends in one blank.
#include "py/support/interp/module_init.h"
#include "py/support/records/catalogue_records.h"

NB_MODULE(exchange, m) {
    korvex::py::init_module();
    korvex::py::make_holder(m, "EXCHANGES");
    korvex::py::make_product_record(m, "EXCHANGE", "外期交易所物件 ", korvex::py::kExchangeFields);
}
