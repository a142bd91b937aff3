/*
 * Turns read quote values into record attributes. kind_fields makes, per kind, one setter over its
 * field names and one text cache per own field. field_value converts a single value by its layout
 * type. set_quote_fields fills a record through the domestic kinds' table, built on first use.
 * new_quote_record either fills a new record that way or calls the class with the item's texts.
 */
#include "py/support/records/quote_records.h"

#include <memory>
#include <vector>

#include "core/quote/message.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/new_text.h"

namespace korvex::py {

std::vector<KindFields> kind_fields(std::span<const quote::KindSpec> kinds,
                                    std::span<const char* const> leading) {
    std::vector<KindFields> made;
    for (const quote::KindSpec& k : kinds) {
        std::vector<PyObject*> names;
        // The leading names come first, in the same order for every kind, ahead of the kind's own
        // names.
        for (const char* name : leading) names.push_back(interned(name));
        for (const quote::FieldSpec& f : k.fields) names.push_back(interned(f.name));
        made.push_back({FieldSetter(std::move(names)), std::vector<TextCache>(k.fields.size())});
    }
    return made;
}

// Price becomes a float and Qty an int; every other layout type is read as text through the
// field's cache.
PyObject* field_value(const quote::FieldSpec& f, const quote::FieldValue& v, TextCache& texts) {
    switch (f.type) {
        case quote::FieldType::Price:
            return PyFloat_FromDouble(v.price);
        case quote::FieldType::Qty:
            return PyLong_FromLongLong(v.qty);
        default:
            return texts.text(v.text);
    }
}

void set_quote_fields(nb::handle record, const quote::KindSpec& kind,
                      std::span<const quote::FieldValue> values) {
    static constinit MadeOnce<std::vector<KindFields>> kinds{
        [] { return std::make_unique<std::vector<KindFields>>(kind_fields(quote::kKinds)); }};
    // The index is the kind's position in quote::kKinds, found by pointer subtraction, so `kind`
    // must be an element of that array and not a copy of one; for &kKinds[2] it is 2.
    KindFields& fields = (*kinds)[static_cast<std::size_t>(&kind - quote::kKinds.data())];
    FieldValues all;
    for (std::size_t i = 0; i < values.size(); ++i)
        all.add(field_value(kind.fields[i], values[i], fields.texts[i]));
    fields.setter.set(record.ptr(), all.view());
}

nb::object new_quote_record(nb::handle cls, const ConstructorShortcut* shortcut,
                            const quote::KindSpec& kind, const quote::Item& item,
                            std::span<const quote::FieldValue> values) {
    return construct(
        shortcut, cls,
        [&](nb::handle record) {
            // A failed read raises before any field is set.
            raise_if_failed(item.read);  // refused as the constructor refuses such fields
            set_quote_fields(record, kind, values);
        },
        [&] {
            std::vector<std::string_view> fields;
            quote::record_fields(item.detail, fields);
            return cls(text_list(fields));
        });
}

}  // namespace korvex::py
