/*
 * Turns read foreign blocks into records. new_foreign_record either fills a fresh record directly,
 * through the class's constructor shortcut, or calls the class with the contract key and the
 * block's texts. A direct fill starts with a package's contract values, shared by its blocks, then
 * adds the block's own values. PackageContract makes its values and its key each at their first
 * need and keeps them, so a package builds each at most once however many blocks use it. Per-kind
 * field setters and text caches are built once and kept for the process.
 */
#include "py/support/records/foreign_records.h"

#include <memory>
#include <string>
#include <vector>

#include "py/support/fast/field_setter.h"
#include "py/support/fast/module_class.h"
#include "py/support/interp/errors.h"
#include "py/support/interp/failure_exception.h"
#include "py/support/interp/interned.h"
#include "py/support/interp/made_once.h"
#include "py/support/interp/new_text.h"
#include "py/support/interp/text_cache.h"
#include "py/support/records/quote_records.h"

namespace korvex::py {

namespace kf = quote::foreign;

namespace {

// Indexed by kind number, so `kind` must be a valid index into kf::kKinds. The seven leading names
// are in the order in which new_foreign_record adds the shared values.
KindFields& fields_of(int kind) {
    // The fields every record starts with, then the kind's own; kept for the process.
    static constexpr const char* kLeading[] = {
        kExchangeField, "symbol", "ym", "cp", "strike", "display_denominator", "display_multiply"};
    static constinit MadeOnce<std::vector<KindFields>> kinds{[] {
        return std::make_unique<std::vector<KindFields>>(kind_fields(kf::kKinds, kLeading));
    }};
    return (*kinds)[static_cast<std::size_t>(kind)];
}

// The contract's texts, in contract order.
std::array<TextCache, 5> contract_texts;

// checked turns a null from the cache into a raised Python error.
nb::object text(std::size_t field, std::string_view s) {
    return checked(contract_texts[field].text(s));
}

}  // namespace

// Built only once; both display fields are dereferenced without a check, which is the REQUIRES on
// the header. Each text keeps the cache of its contract position, so position 4 lands in slot 3
// and position 3 in slot 4.
const ContractValues& PackageContract::values() {
    if (values_) return *values_;
    const kf::Contract& c = contract_;
    // Contract order exchange, symbol, ym, strike, cp; records hold cp before strike.
    values_ = ContractValues{{text(0, c.fields[0]), text(1, c.fields[1]), text(2, c.fields[2]),
                              text(4, c.fields[4]), text(3, c.fields[3])},
                             checked(PyFloat_FromDouble(*c.denominator)),
                             checked(PyFloat_FromDouble(*c.multiply))};
    return *values_;
}

// Made once: the contract's texts become a tuple, passed as positional arguments to the module's
// FContract, looked up in module_dict_.
nb::handle PackageContract::key() {
    if (!key_.is_valid()) {
        nb::object fields = checked(PyList_AsTuple(text_list(contract_.fields).ptr()));
        key_ = checked(PyObject_Call(module_class(module_dict_, interned("FContract")).ptr(),
                                     fields.ptr(), nullptr));
    }
    return key_;
}

nb::object new_foreign_record(nb::handle cls, const ConstructorShortcut* shortcut, int kind,
                              PackageContract& contract, const kf::Block& block,
                              std::span<const quote::FieldValue> values) {
    return construct(
        shortcut, cls,
        [&](nb::handle record) {
            // The read result is checked before anything is set, so a block that failed to read
            // leaves the new record without any field.
            raise_if_failed(block.read);  // refused as the constructor refuses such fields
            const ContractValues& shared = contract.values();
            FieldValues all;
            // Added in kLeading order: five identity texts, then denominator and multiply, so the
            // setter's names and these values line up.
            for (const nb::object& v : shared.identity) all.add_borrowed(v);
            all.add_borrowed(shared.denominator);
            all.add_borrowed(shared.multiply);
            KindFields& own = fields_of(kind);
            const auto& fields = kf::kKinds[kind].fields;
            // values must hold one entry per field of the kind's layout; entry i is converted by
            // field i and cached in that field's text cache.
            for (std::size_t i = 0; i < values.size(); ++i)
                all.add(field_value(fields[i], values[i], own.texts[i]));
            own.setter.set(record.ptr(), all.view());
        },
        [&] {
            // The path without the shortcut: split the block back into its received texts and let
            // the class's own constructor read them.
            std::vector<std::string_view> fields;
            kf::block_fields(block.text, fields);
            return cls(contract.key(), text_list(fields));
        });
}

}  // namespace korvex::py
