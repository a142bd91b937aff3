// The records of an account record module: per query, a row record built from one reply row
// (a dict holding every field; its repr shows them) and the query's result record (ok, error,
// data).
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "py/support/records/catalogue_records.h"
#include "py/support/records/record.h"

namespace korvex::py {

struct AccountRecords {
    const char* row;  // row record class
    const char* row_doc;
    FieldTypes fields;
    const char* result;  // result record class
    const char* result_doc;
    const char* data_type;  // annotation of the result's data of a success
};

inline void make_account_records(nb::module_ m, const std::vector<AccountRecords>& records) {
    for (const AccountRecords& r : records) {
        make_row_record(m, r.row, r.row_doc, r.fields, true);
        make_record_class(m, {r.result, r.result_doc, result_fields(r.data_type)});
    }
}

}  // namespace korvex::py
