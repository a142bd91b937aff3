// Domestic quote records from received fields: the one place where the read values of a data
// piece or push package become attributes of a record of korvex.quote.mondrel.
// Runs where received frames are handed over (the session's receive thread, or the caller of
// _linkwell_on_message), with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/batch.h"
#include "core/quote/kinds.h"
#include "py/support/fast/constructor_shortcut.h"
#include "py/support/fast/field_setter.h"
#include "py/support/interp/text_cache.h"

namespace korvex::py {

namespace nb = nanobind;

// How the records of one kind are filled: a setter for their field names (`leading` ones first,
// then the kind's own fields) and a text cache per own field.
struct KindFields {
    FieldSetter setter;
    std::vector<TextCache> texts;
};
// One per kind of `kinds`, in their order.
std::vector<KindFields> kind_fields(std::span<const quote::KindSpec> kinds,
                                    std::span<const char* const> leading = {});

// A record field's value read by its layout type: a new reference, null with the interpreter's
// error set when it cannot be made. A text comes from `texts`, the field's cache.
PyObject* field_value(const quote::FieldSpec& f, const quote::FieldValue& v, TextCache& texts);

// Sets every field of `record` from `values` (read by the layout of `kind`).
void set_quote_fields(nb::handle record, const quote::KindSpec& kind,
                      std::span<const quote::FieldValue> values);

// What cls(fields) gives, where `fields` is the list of the texts of `item` as received (its
// record_fields()). Through `shortcut` when it holds for `cls` (constructor_shortcut.h): a new
// record filled from `values` (the item read by the layout of `kind`), or the ValueError that
// its constructor raises for an item that could not be read.
nb::object new_quote_record(nb::handle cls, const ConstructorShortcut* shortcut,
                            const quote::KindSpec& kind, const quote::Item& item,
                            std::span<const quote::FieldValue> values);

}  // namespace korvex::py
