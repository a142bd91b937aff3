// Foreign tick records from received blocks: the one place where the values the core read from
// a kind block become attributes of a record of korvex.quote.veltrix, built without running
// its constructor where that is the class's own (the values are the ones Common's parsers would
// give).
// Runs where received frames are handed over (the session's receive thread, or the caller of
// _linkwell_on_message), with the interpreter lock held.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <optional>
#include <span>

#include "core/quote/foreign.h"
#include "py/support/fast/constructor_shortcut.h"

namespace korvex::py {

namespace nb = nanobind;

// The name a foreign contract gives its exchange, in every record, request and builder
// parameter: a published spelling, keep.
inline constexpr const char kExchangeField[] = "exchage";

// The identity and display values of one package's contract, made once and shared by the
// records of its blocks. REQUIRES: both display fields read as numbers.
struct ContractValues {
    std::array<nb::object, 5> identity;  // exchange (kExchangeField), symbol, ym, cp, strike
    nb::object denominator, multiply;
};

// The contract of one package, shared by the records of its blocks and made at their first need:
// its values, for records made natively, and the key that Python code passes to a record class:
// the `FContract` of the namespace `module_dict`, called with the contract block's seven texts.
class PackageContract {
  public:
    PackageContract(const quote::foreign::Contract& c, PyObject* module_dict)
        : contract_(c), module_dict_(module_dict) {}
    const ContractValues& values();  // REQUIRES: both display fields read as numbers
    nb::handle key();

  private:
    const quote::foreign::Contract& contract_;
    PyObject* module_dict_;
    std::optional<ContractValues> values_;
    nb::object key_;
};

// What cls(contract, fields) gives, where `contract` is the package's key and `fields` the list
// of the texts of `block` as received, its kind code first. Through `shortcut` when it holds for
// `cls` (constructor_shortcut.h): a new record of kind `kind` filled from the contract's values
// and `values` (the block read by the kind's layout), or the ValueError that its constructor
// raises for a block that could not be read.
nb::object new_foreign_record(nb::handle cls, const ConstructorShortcut* shortcut, int kind,
                              PackageContract& contract, const quote::foreign::Block& block,
                              std::span<const quote::FieldValue> values);

}  // namespace korvex::py
